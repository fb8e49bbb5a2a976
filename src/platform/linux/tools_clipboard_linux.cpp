// The clipboard through the wl-paste and wl-copy tools, for sessions
// without an X display.
#include <mutex>

#include "base/try.h"
#include "i18n/i18n.h"
#include "platform/linux/clip_backend_linux.h"
#include "platform/linux/process_linux.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The change counter asks the tools at most this often.
constexpr auto kSeqInterval = 1s;

uint64_t Fnv1a(uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

class ToolClipBackend final : public ClipBackend {
 public:
  ToolClipBackend(std::string paste, std::string copy, const ToolOptions& o)
      : paste_(std::move(paste)),
        copy_(std::move(copy)),
        timeout_(o.timeout),
        clock_(o.clock ? *o.clock : base::RealClock()) {}

  // ClipBackend
  uint64_t Seq() override {
    // Held while the tools run: concurrent callers wait and get one answer.
    std::lock_guard lock(mu_);
    const auto now = clock_.Now();
    if (asked_ && now - at_ < kSeqInterval) return seq_;
    asked_ = true;
    at_ = now;
    // A failed run counts with whatever it printed.
    std::string types = Paste({"--list-types"}).output;
    std::string content = Paste({"--no-newline"}).output;
    const uint64_t h = Fnv1a(Fnv1a(14695981039346656037ull, types), content);
    if (!hash_ || *hash_ != h) {
      hash_ = h;
      ++seq_;
    }
    return seq_;
  }

  base::Result<std::optional<std::string>> ReadText() override { return Read("text/plain;charset=utf-8"); }

  base::Result<void> WriteText(const std::string& text) override { return Copy("text/plain;charset=utf-8", text); }

  base::Result<std::optional<std::string>> ReadUriList() override { return Read("text/uri-list"); }

  base::Result<void> WriteFiles(const ClipFiles& files) override { return Copy("text/uri-list", files.uri_list); }

 private:
  RunResult Paste(std::vector<std::string> args) {
    args.insert(args.begin(), paste_);
    RunOptions o;
    o.max_output = kClipMaxRead;
    o.timeout = timeout_;
    auto r = RunProcess(args, o);
    if (!r) return RunResult{};
    return std::move(*r);
  }

  // A failing wl-paste means an empty clipboard, not an error.
  base::Result<std::optional<std::string>> Read(const std::string& type) {
    RunResult r = Paste({"--no-newline", "--type", type});
    if (r.truncated) return base::Fail(ErrClipboardTooBig());
    if (!CheckRun(r, "wl-paste")) return std::optional<std::string>();
    return std::optional(std::move(r.output));
  }

  base::Result<void> Copy(const std::string& type, const std::string& data) {
    RunOptions o;
    o.input = data;
    o.capture_output = false;
    o.timeout = timeout_;
    RunResult r = TRY(RunProcess({copy_, "--type", type}, o));
    return CheckRun(r, "wl-copy");
  }

  const std::string paste_, copy_;
  const std::chrono::milliseconds timeout_;
  base::Clock& clock_;
  std::mutex mu_;
  bool asked_ = false;            // Guarded by mu_.
  base::TimePoint at_{};          // Guarded by mu_.
  std::optional<uint64_t> hash_;  // Guarded by mu_.
  uint64_t seq_ = 0;              // Guarded by mu_.
};

}  // namespace

base::Result<std::unique_ptr<ClipBackend>> NewToolClipBackend(const ToolOptions& options) {
  auto paste = LookPath(options.wl_paste);
  auto copy = LookPath(options.wl_copy);
  if (!paste || !copy) return base::Fail(base::Error(std::string(i18n::T("클립보드를 쓸 수 없습니다"))));
  return std::unique_ptr<ClipBackend>(std::make_unique<ToolClipBackend>(*paste, *copy, options));
}

}  // namespace platform

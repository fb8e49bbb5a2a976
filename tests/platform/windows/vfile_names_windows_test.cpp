// Virtual files whose names are not ASCII, read through the data object's
// contents streams from a real on-demand set: the fetch stages each file
// under its own name, and the stream must find it there. Names travel as
// UTF-8 text, which Windows would read in the ANSI code page if it went
// into a path as it is.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "platform/windows/dataobject_windows.h"
#include "vfile/lazy_set.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// The offering peer: the first read's fetch stages every file at once, on a
// thread of its own, as the link's file task would.
class NameStagingFetcher final : public vfile::Fetcher {
 public:
  NameStagingFetcher(fs::path dir, std::vector<std::pair<std::string, std::string>> files)
      : dir_(std::move(dir)), files_(std::move(files)) {}
  ~NameStagingFetcher() override {
    std::lock_guard lock(mu_);
    for (std::thread& t : threads_) t.join();
  }

  base::Result<std::shared_ptr<void>> Start(Hooks hooks) override {
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, hooks] {
      int64_t total = 0;
      hooks.begin(dir_);
      for (const auto& [name, bytes] : files_) {
        const fs::path p = dir_ / base::PathFromUTF8(name);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        total += static_cast<int64_t>(bytes.size());
      }
      hooks.progress(total, total);
      hooks.done(std::nullopt);
    });
    return std::make_shared<int>(0);
  }
  bool Cancel(const std::shared_ptr<void>&) override { return false; }
  bool Spawn(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(fn));
    return true;
  }
  void Failed(const base::Error&, bool) override {}

 private:
  const fs::path dir_;
  const std::vector<std::pair<std::string, std::string>> files_;
  std::mutex mu_;
  std::vector<std::thread> threads_;  // Guarded by mu_.
};

TEST(VirtualDataNames, StreamsReadFilesWhoseNamesAreNotASCII) {
  ASSERT_GE(OleInitialize(nullptr), 0);
  const fs::path dir = fs::temp_directory_path() / ("kp-vnames-" + std::to_string(GetCurrentProcessId()));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"큰 파일.bin", "12345"}, {"폴더/메모 – ü.txt", "abc"}, {"plain.txt", "xy"}};
  {
    auto fetcher = std::make_shared<NameStagingFetcher>(dir, files);
    auto set = vfile::LazySet::Make(vfile::LazyPlan{{{"큰 파일.bin", false, 5, 0},
                                                     {"폴더", true, 0, 0},
                                                     {"폴더/메모 – ü.txt", false, 3, 0},
                                                     {"plain.txt", false, 2, 0}},
                                                    base::Error("gone")},
                                    fetcher);
    ASSERT_TRUE(set);
    auto made = NewVirtualData(*set);
    ASSERT_TRUE(made);
    IDataObject* obj = made->object;
    const struct {
      LONG index;
      std::string want;
    } cases[] = {{0, "12345"}, {2, "abc"}, {3, "xy"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.index);
      FORMATETC f{RegisteredVirtualFormats().contents, nullptr, DVASPECT_CONTENT, c.index, TYMED_ISTREAM};
      STGMEDIUM m{};
      ASSERT_EQ(obj->GetData(&f, &m), S_OK);
      ASSERT_EQ(m.tymed, static_cast<DWORD>(TYMED_ISTREAM));
      std::string got(16, '\0');
      ULONG n = 0;
      EXPECT_EQ(m.pstm->Read(got.data(), static_cast<ULONG>(got.size()), &n), S_FALSE);
      got.resize(n);
      EXPECT_EQ(got, c.want);
      ReleaseStgMedium(&m);
    }
    obj->Release();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  OleUninitialize();
}

}  // namespace
}  // namespace platform::win

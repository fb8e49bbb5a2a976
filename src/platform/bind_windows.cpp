#include "platform/bind_windows.h"

#include <windows.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/bind.h"
#include "platform/capture_dry.h"
#include "platform/services_windows.h"

namespace platform {
namespace {

inline constexpr base::ErrorId kErrNotAvailable{"platform.windows-not-available"};

std::string envUtf8(const wchar_t* name) {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return base::win::Narrow(buf);
}

void bindDry(app::Options& o) {
  o.Capture = std::make_shared<DryCapture>();
  // Tests play local input into a dry run from a file, and may make up the
  // monitors.
  if (!BindDryStandIns(o, envUtf8(L"KESTRELPASS_DRY_INPUT"), envUtf8(L"KESTRELPASS_DRY_MONITORS"))) {
    // The real monitor list comes with the Windows monitor work; a dry run
    // shows one made-up monitor meanwhile.
    o.Monitors = [] { return geom::Desktop{geom::Rect{0, 0, 1920, 1080}}; };
  }
}

}  // namespace

base::Result<void> DesktopSupported() {
  return base::Fail(
      base::Error(kErrNotAvailable, std::string(i18n::T("Windows용 프로그램에서는 아직 사용할 수 없는 기능입니다"))));
}

std::string DownloadsDir() {
  const std::string profile = envUtf8(L"USERPROFILE");
  if (profile.empty()) return {};
  return profile + "\\Downloads";
}

void Bind(app::Options& o, const BindOptions& how) {
  ClearDesktop(o);
  o.OSName = OSName();
  if (how.dry) bindDry(o);
  o.Drag = nullptr;
  o.LazyPaste = false;
  o.DiskFree = [](const std::string& folder) {
    const auto [free, ok] = platform::DiskFree(folder);
    return std::pair<uint64_t, bool>(free, ok);
  };
  o.FrontApp = [] { return platform::FrontApp(); };
  o.OpenURL = [](const std::string& url) { platform::OpenURL(url); };
  o.DownloadsDir = [] { return platform::DownloadsDir(); };
  if (how.gui) {
    o.SetTitle = nullptr;
    o.Trusted = [] { return platform::AccessibilityTrusted(); };
    o.OpenSettings = [] { platform::OpenAccessibilitySettings(); };
  } else {
    o.SetTitle = [](const std::string& title) { platform::SetTitle(title); };
    o.Trusted = nullptr;
    o.OpenSettings = nullptr;
  }
}

}  // namespace platform

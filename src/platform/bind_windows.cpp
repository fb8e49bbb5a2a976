#include "platform/bind_windows.h"

#include <windows.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/bind.h"
#include "platform/dry_capture.h"
#include "platform/dry_desktop.h"
#include "platform/services_windows.h"
#include "platform/win_desktop_windows.h"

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

void bindDry(app::Options& o, std::shared_ptr<desktop::Desktop> system) {
  o.Capture = std::make_shared<DryCapture>();
  // Tests play local input into a dry run from a file, and may make up the
  // monitors. The real monitor list comes with the Windows monitor work; a
  // dry run without made-up monitors shows one of 1920 by 1080 meanwhile.
  BindDryStandIns(o, envUtf8(L"KESTRELPASS_DRY_INPUT"));
  o.Desk = NewDryDesktop(DryDesktopParts{
      .system = std::move(system),
      .monitors = envUtf8(L"KESTRELPASS_DRY_MONITORS"),
      .real_monitors = nullptr,
  });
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
  std::shared_ptr<desktop::Desktop> system = NewWinDesktop({.console_title = !how.gui, .input_permission = how.gui});
  if (how.dry) {
    bindDry(o, std::move(system));
  } else {
    o.Desk = std::move(system);
  }
}

}  // namespace platform

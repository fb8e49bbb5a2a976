#include "platform/linux/lib_notice_linux.h"

#include "i18n/i18n.h"
#include "platform/linux/backend_linux.h"
#include "platform/linux/dbus_lib_linux.h"

namespace platform {
namespace {

// The Debian package that installs each library (Debian 12 and 13 alike).
std::string_view PackageOf(X11Library library) {
  switch (library) {
    case X11Library::kX11:
      return "libx11-6";
    case X11Library::kXtst:
      return "libxtst6";
    case X11Library::kXi:
      return "libxi6";
    case X11Library::kXrandr:
      return "libxrandr2";
    case X11Library::kXfixes:
      return "libxfixes3";
    case X11Library::kXext:
      return "libxext6";
  }
  return {};
}

constexpr std::string_view kSdBusPackage = "libsystemd0";

// What a missing X11 library turns off on the X11 back end; an empty text
// for the libraries without which the back end does not run at all.
struct X11Loss {
  std::string_view text;
  bool clipboard = false;
};

X11Loss X11LossOf(X11Library library) {
  switch (library) {
    case X11Library::kXfixes:
      return {i18n::Key("⚠ %s 라이브러리가 없어 클립보드 공유를 쓸 수 없고, 다른 PC를 제어하는 동안에도 이 PC의 "
                        "포인터가 보입니다. 'sudo apt install %s'로 설치하세요."),
              true};
    case X11Library::kXrandr:
      return {
          i18n::Key("⚠ %s 라이브러리가 없어 모니터를 하나씩 구별할 수 없습니다(화면 전체를 모니터 하나로 "
                    "봅니다). 'sudo apt install %s'로 설치하세요.")};
    case X11Library::kXext:
      return {
          i18n::Key("⚠ %s 라이브러리가 없어 모니터가 꺼졌는지 알 수 없고, 꺼진 모니터를 켤 수 없습니다. "
                    "'sudo apt install %s'로 설치하세요.")};
    case X11Library::kX11:
    case X11Library::kXtst:
    case X11Library::kXi:
      break;
  }
  return {};
}

// The package of the file that is missing, which may be a library the one
// opened needs; the library's own when the file is none of those known.
std::string_view PackageOf(const X11Missing& m) {
  const std::string_view package = DebianPackageOf(m.file);
  return package.empty() ? PackageOf(m.library) : package;
}

LibraryNotice Notice(std::string file, std::string_view package, std::string_view format, bool clipboard) {
  LibraryNotice n;
  n.text = i18n::Tf(format, file, package);
  n.file = std::move(file);
  n.package = std::string(package);
  n.clipboard = clipboard;
  return n;
}

}  // namespace

UnboundLibraries UnboundNow(bool x11) {
  UnboundLibraries out;
  if (x11) out.x11 = X11NotOpened();
  out.sd_bus = !dbus::LoadSdBus();
  return out;
}

std::vector<LibraryNotice> LibraryNotices(std::string_view backend, bool display, const UnboundLibraries& unbound) {
  std::vector<LibraryNotice> out;
  if (backend == kBackendX11) {
    for (const X11Missing& m : unbound.x11) {
      const X11Loss loss = X11LossOf(m.library);
      if (!loss.text.empty()) out.push_back(Notice(m.file, PackageOf(m), loss.text, loss.clipboard));
    }
  } else if (backend == kBackendWayland && display) {
    // XWayland's X server holds the clipboard; the monitors and the display
    // power come from the portal and the session, which need no X library.
    for (const X11Missing& m : unbound.x11) {
      if (m.library == X11Library::kXrandr || m.library == X11Library::kXext) continue;
      out.push_back(Notice(m.file, PackageOf(m),
                           i18n::Key("⚠ %s 라이브러리가 없어 클립보드 공유를 쓸 수 없습니다. 'sudo apt install %s'로 "
                                     "설치하세요."),
                           true));
    }
  }
  if (unbound.sd_bus && !dbus::kSdBusNames.empty()) {
    out.push_back(Notice(dbus::kSdBusNames.front(), kSdBusPackage,
                         i18n::Key("⚠ %s 라이브러리가 없어 절전 모드 방지, 화면 깨우기, 연결된 컴퓨터 모두 종료, 종료 "
                                   "알림을 쓸 수 없습니다. 'sudo apt install %s'로 설치하세요."),
                         false));
  }
  return out;
}

LibraryNotice VirtualFilesNotice(const base::Error& why) {
  LibraryNotice n;
  n.text = i18n::Tf(
      "⚠ 가상 파일을 쓸 수 없습니다(%v). 다른 컴퓨터에서 복사한 큰 파일 묶음은 붙여 넣을 때가 아니라 "
      "바로 받습니다(4 GiB까지).",
      why);
  return n;
}

}  // namespace platform

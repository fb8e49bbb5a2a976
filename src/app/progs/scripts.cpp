#include "app/progs/scripts.h"

#include <string>
#include <vector>

#include "base/format.h"

namespace app::progs {

namespace {

// Replaces the first `marker` in `text` by `with`.
std::string replaceFirst(std::string text, std::string_view marker, std::string_view with) {
  if (const std::size_t at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), with);
  return text;
}

// A line that prints `text` literally. printf rather than echo: some sh
// (dash) echo reads backslash sequences inside the text.
std::string shSay(std::string_view escaped) { return "printf '%s\\n' \"" + std::string(escaped) + "\"\n"; }

std::string psSay(std::string_view text) { return "Write-Host '" + PsText(text) + "'\n"; }

// The program's arguments before the join address: the same four forms in
// both scripts.
std::vector<std::string> programArgs(const ScriptInput& in) {
  std::vector<std::string> args{in.install ? "-install" : "-once"};
  if (!in.pass.empty()) {
    args.push_back("-pass");
    args.push_back(in.pass);
  }
  args.push_back("join");
  return args;
}

}  // namespace

std::string ShText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string PsText(std::string_view text) {
  // U+2018..U+201B are E2 80 98..9B in UTF-8.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ScriptComment(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string out = "# ";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\n# ";
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

std::string HostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return base::Sprintf("[%s]:%d", host, port);
  return base::Sprintf("%s:%d", host, port);
}

std::string MacScript(const ScriptInput& in) {
  const i18n::Lang& l = in.lang;
  std::string s = "#!/bin/sh\n";
  s += ScriptComment(l.Tf(
      "KestrelPass - Mac·Linux 일회성 연결 스크립트 (%s에서 자동 생성)\n프로그램을 설치하지 않고 임시 폴더에서 한 번만 "
      "실행합니다. 끝내면 받은 파일을 지웁니다.\n(계속 쓰려면 KestrelPass 창의 [설정 → 프로그램 설치]를 "
      "누르세요.)\n받아 온 스크립트 파일(kp)은 바로 지웁니다.",
      in.name));
  // The one-line command saved this script as "kp"; it is not needed again.
  s += "case \"$0\" in kp|*/kp) rm -f \"$0\" ;; esac\n";
  s += "SERVER=\"" + ShText(in.server) + "\"\n";
  s += "WEB=\"" + ShText(in.web) + "\"\n";
  const auto served = [&in](std::string_view target) { return !in.can_serve || in.can_serve(target); };
  // A target this computer has no program for: the script names the reason
  // rather than a download that cannot succeed.
  const auto unavailable = [&](std::string_view label, std::string_view indent) {
    return std::string(indent) +
           shSay(ShText(
               l.Tf("%s에서는 %s용 KestrelPass를 받을 수 없습니다. 연결된 %s 컴퓨터가 넘겨준 프로그램이 없습니다.",
                    in.name, label, label))) +
           std::string(indent) + "exit 1\n";
  };
  const std::string no_machine =
      replaceFirst(ShText(l.Tf("이 컴퓨터(%s)용 KestrelPass는 없습니다.", "@M@")), "@M@", "$(uname -m)");
  const std::string no_system =
      replaceFirst(ShText(l.Tf("이 운영체제(%s)용 KestrelPass는 없습니다.", "@S@")), "@S@", "$(uname -s)");
  s += "case \"$(uname -s)\" in\n";
  s += "Darwin)\n";
  s += served("darwin") ? "  T=mac\n  D=\"${TMPDIR:-/tmp}/KestrelPass-once\"\n" : unavailable("macOS", "  ");
  s += "  ;;\n";
  s += "Linux)\n  case \"$(uname -m)\" in\n";
  s += served("linux-x64") ? "  x86_64|amd64) T=linux-x64 ;;\n"
                           : "  x86_64|amd64)\n" + unavailable("Linux (x64)", "    ") + "    ;;\n";
  s += served("linux-arm64") ? "  aarch64|arm64) T=linux-arm64 ;;\n"
                             : "  aarch64|arm64)\n" + unavailable("Linux (ARM64)", "    ") + "    ;;\n";
  s += "  *)\n    " + shSay(no_machine) + "    exit 1\n    ;;\n";
  s += "  esac\n  D=\"${XDG_CACHE_HOME:-$HOME/.cache}/KestrelPass-once\"\n  ;;\n";
  s += "*)\n  " + shSay(no_system) + "  exit 1\n  ;;\n";
  s += "esac\n";
  // The program reads its questions from the terminal: without one (a
  // script started from a file manager or a service) it could not run.
  s += "if ! (: </dev/tty) 2>/dev/null; then\n";
  s += "  " +
       shSay(ShText(l.T(
           "터미널이 없어 KestrelPass를 실행할 수 없습니다. 터미널 창을 열고 그 안에서 명령어를 다시 입력하세요.")));
  s += "  exit 1\nfi\n";
  s += "rm -rf \"$D\"\nmkdir -p \"$D\"\ncd \"$D\" || exit 1\n";
  s += shSay(ShText(l.T("KestrelPass 받는 중…")));
  // -f: an error status downloads nothing usable and fails; a failed or cut
  // download is removed and never run.
  s += "if ! curl -fsS -o KestrelPass \"$WEB/f/$T\"; then\n";
  s += "  rm -f KestrelPass\n";
  s += "  " + shSay(ShText(l.Tf("받지 못했습니다. %s의 KestrelPass가 켜져 있는지 확인하세요.", in.name)));
  s += "  exit 1\nfi\n";
  s += "chmod +x KestrelPass\n";
  s += "trap 'cd /; rm -rf \"$D\"' EXIT\n";
  s += "trap 'exit 1' HUP INT TERM\n";
  s +=
      shSay(ShText(in.install ? l.T("연결한 뒤 설치합니다.")
                              : l.T("연결합니다. 쓰는 동안 이 창은 열어 두세요. 끝내면 받은 파일은 모두 지워집니다.")));
  s += ScriptComment(l.T("창 화면이 열리지 않고 끝나면(예상하지 못한 오류) 글자 화면으로 다시 실행합니다."));
  std::string args;
  for (const std::string& a : programArgs(in)) args += " \"" + ShText(a) + "\"";
  args += " \"$SERVER\" </dev/tty";
  s += "if ! ./KestrelPass" + args + "; then\n";
  s += "  " + shSay(ShText(l.T("창을 열지 못해 글자 화면으로 실행합니다.")));
  s += "  ./KestrelPass \"-console\"" + args + "\n";
  s += "fi\n";
  return s;
}

std::string WinScript(const ScriptInput& in) {
  const i18n::Lang& l = in.lang;
  std::string s = ScriptComment(l.Tf(
      "KestrelPass - Windows 일회성 연결 스크립트 (%s에서 자동 생성)\n프로그램을 설치하지 않고 임시 폴더에서 한 번만 "
      "실행합니다. 끝내면 받은 파일을 지웁니다.",
      in.name));
  s += "$ErrorActionPreference = 'Stop'\n";
  s += "$ProgressPreference = 'SilentlyContinue'\n";
  s += "$web = '" + PsText(in.web) + "'\n";
  s += "$server = '" + PsText(in.server) + "'\n";
  s += "$dir = Join-Path $env:TEMP 'KestrelPass-once'\n";
  s += "Remove-Item -LiteralPath $dir -Recurse -Force -ErrorAction SilentlyContinue\n";
  s += "New-Item -ItemType Directory -Force -Path $dir | Out-Null\n";
  s += psSay(l.T("KestrelPass 받는 중…"));
  s += "$exe = Join-Path $dir 'KestrelPass.exe'\n";
  // A failed or cut download is removed before the error stops the script,
  // so it is never run.
  s += "try {\n";
  s += "  Invoke-WebRequest -UseBasicParsing -Uri \"$web/f/win\" -OutFile $exe\n";
  s += "} catch {\n";
  s += "  Remove-Item -LiteralPath $dir -Recurse -Force -ErrorAction SilentlyContinue\n";
  s += "  throw\n";
  s += "}\n";
  s += psSay(in.install ? l.T("연결한 뒤 설치합니다.") : l.T("연결합니다. 끝내면 받은 파일은 모두 지워집니다."));
  std::string list;
  for (const std::string& a : programArgs(in)) list += "'" + PsText(a) + "', ";
  list += "$server";
  s += "Start-Process -FilePath $exe -ArgumentList @(" + list + ") -WorkingDirectory $dir -Wait\n";
  s += "Start-Sleep -Seconds 1\n";
  s += "Remove-Item -LiteralPath $dir -Recurse -Force -ErrorAction SilentlyContinue\n";
  return s;
}

}  // namespace app::progs

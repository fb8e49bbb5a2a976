#include "app/settings/texts.h"

#include <cerrno>
#include <chrono>

#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"

namespace app::settings {

bool SleepCtx(std::stop_token ctx, base::Duration d) { return base::SleepCtx(ctx, d); }

int64_t UnixNow() { return base::RealClock().UnixNano(); }

std::string WithPort(std::string_view address, int port) {
  if (netx::SplitHostPort(address)) return std::string(address);
  if (port == 0) port = 24850;
  std::string host(address);
  // An IPv6 host typed in brackets but without a port keeps one pair.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

std::string ShortErr(const base::Error& err) {
  // By identity, never by text: a peer's refusal word is shown inside a
  // translated sentence that may well contain "refused" itself.
  if (err.Is(netx::kErrTimeout) || err.Errno() == ETIMEDOUT) {
    return std::string(i18n::T("응답 시간 초과 (그 PC가 꺼져 있거나 방화벽이 막고 있을 수 있습니다)"));
  }
  if (err.Is(netx::kErrConnRefused) || err.Errno() == ECONNREFUSED) {
    return std::string(i18n::T("연결이 거부되었습니다 (그 PC에서 KestrelPass가 실행 중인지 확인하세요)"));
  }
  // Closed without a word, in the middle of the handshake: what a computer
  // does to every connection from an address it blocks after wrong codes.
  if (err.Is(netx::kErrClosed) || err.Errno() == ECONNRESET || err.Errno() == EPIPE) {
    return std::string(i18n::T(
        "그 PC가 연결을 끊었습니다 (이 PC에서 잘못된 연결 코드가 여러 번 입력되었다면 1분 안에 다시 연결을 받습니다)"));
  }
  return base::StripControl(err.Text());
}

const std::string& MinID(const std::string& a, const std::string& b) { return b < a ? b : a; }

std::string OsKorean(std::string_view os) {
  if (os == "darwin") return "macOS";
  if (os == "windows") return "Windows";
  if (os == "linux") return "Linux";
  return std::string(os);
}

std::string LatencyText(base::Duration d) {
  const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
  if (ms < 2) return i18n::Tf("%.1fms — 아주 좋음", ms);
  if (ms < 10) return i18n::Tf("%.1fms — 좋음", ms);
  if (ms < 30) return i18n::Tf("%.1fms — 보통 (유선 연결이면 더 빨라집니다)", ms);
  return i18n::Tf("%.0fms — 느림 (Wi-Fi 상태를 확인하거나 유선으로 연결하세요)", ms);
}

std::string DurationText(base::Duration d) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns == 0) return "0s";
  if (ns % 1'000'000'000 == 0) return std::to_string(ns / 1'000'000'000) + "s";
  if (ns < 1'000'000'000) {
    if (ns % 1'000'000 == 0) return std::to_string(ns / 1'000'000) + "ms";
    return base::Sprintf("%vms", static_cast<double>(ns) / 1e6);
  }
  return base::Sprintf("%vs", static_cast<double>(ns) / 1e9);
}

}  // namespace app::settings

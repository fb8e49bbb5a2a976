#include "platform/linux/process_linux.h"

#include "i18n/i18n.h"

namespace platform {
namespace {

base::Error Translate(const base::Error& err) {
  if (err.Is(base::process::kErrNotFound)) {
    return i18n::Errf("%s 프로그램을 찾을 수 없습니다", err.Text()).WithId(base::process::kErrNotFound);
  }
  return err;
}

}  // namespace

base::Result<void> CheckRun(const RunResult& result, std::string_view program) {
  if (result.timed_out) return base::Fail(i18n::Errf("%s 프로그램이 제시간에 끝나지 않았습니다", program));
  if (result.signal != 0) return base::Fail(i18n::Errf("%s 프로그램이 신호 %d로 끝났습니다", program, result.signal));
  if (result.exit_code != 0)
    return base::Fail(i18n::Errf("%s 프로그램이 오류로 끝났습니다(종료 코드 %d)", program, result.exit_code));
  return {};
}

base::Result<RunResult> RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  auto result = base::process::Run(argv, options);
  if (!result) return base::Fail(Translate(result.error()));
  return result;
}

base::Result<Child> StartProcess(const std::vector<std::string>& argv, const StartOptions& options) {
  auto child = base::process::Start(argv, options);
  if (!child) return base::Fail(Translate(child.error()));
  return child;
}

base::Result<Child> StartProcess(const std::vector<std::string>& argv, int out) {
  StartOptions options;
  options.output = StartOptions::Output::kDescriptor;
  options.output_fd = out;
  return StartProcess(argv, options);
}

}  // namespace platform

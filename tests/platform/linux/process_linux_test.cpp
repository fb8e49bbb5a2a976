#include "platform/linux/process_linux.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace {

TEST(ProcessErrors, AreInTheUsersLanguage) {
  auto r = platform::RunProcess({"sh", "-c", "exit 3"});
  ASSERT_TRUE(r) << r.error().Text();
  auto check = platform::CheckRun(*r, "sh");
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().Text(), i18n::Tf("%s 프로그램이 오류로 끝났습니다(종료 코드 %d)", "sh", 3));

  platform::RunResult late;
  late.timed_out = true;
  EXPECT_EQ(platform::CheckRun(late, "x").error().Text(), i18n::Tf("%s 프로그램이 제시간에 끝나지 않았습니다", "x"));
  platform::RunResult ok;
  ok.exit_code = 0;
  EXPECT_TRUE(platform::CheckRun(ok, "x"));

  for (auto missing :
       {platform::RunProcess({"kp-no-such-program"}).error(), platform::StartProcess({"kp-no-such-program"}).error()}) {
    EXPECT_TRUE(missing.Is(base::process::kErrNotFound));
    EXPECT_EQ(missing.Text(), i18n::Tf("%s 프로그램을 찾을 수 없습니다", "kp-no-such-program"));
  }
}

}  // namespace

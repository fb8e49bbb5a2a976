// Saves of the settings that fail: each failure is said once on the console
// in a run, however many changes meet it.
#include "app/settings/node_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "app/harness.h"

namespace app {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ReportSave, EachFailureIsSaidOnce) {
  testing::Output out;
  // Texts of this test's own, new at each repetition: the record of what
  // was said lasts the process.
  static int round = 0;
  const std::string folder = "/report-save-test-" + std::to_string(++round);
  const base::Error gone("open " + folder + "/gone/kestrelpass.json.tmp: No such file or directory");
  const base::Error full("write " + folder + "/full/kestrelpass.json.tmp: No space left on device");
  for (int i = 0; i < 3; ++i) settings::ReportSave(base::Fail(gone));
  settings::ReportSave({});
  settings::ReportSave(base::Fail(full));
  settings::ReportSave(base::Fail(gone));
  const std::string text = out.Text();
  EXPECT_EQ(Count(text, gone.Text()), 1u) << text;
  EXPECT_EQ(Count(text, full.Text()), 1u) << text;
  EXPECT_EQ(Count(text, "⚠"), 2u) << text;
}

}  // namespace
}  // namespace app

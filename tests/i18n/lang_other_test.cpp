#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"

namespace i18n {
namespace {

// Sets the four locale variables for one scope and puts them back after.
class LocaleEnv {
 public:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  explicit LocaleEnv(const std::array<const char*, 4>& values) {
    for (size_t i = 0; i < 4; ++i) {
      if (values[i] != nullptr) {
        env_.Set(kNames[i], values[i]);
      } else {
        env_.Unset(kNames[i]);
      }
    }
  }

 private:
  testing_env::ScopedEnv env_;
};

TEST(OsLangs, ReadsTheLocaleVariablesInOrder) {
  using L = std::vector<std::string>;
  struct Case {
    std::array<const char*, 4> env;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    L want;
  } cases[] = {
      {{"ko:en", nullptr, nullptr, "de_DE.UTF-8"}, {"ko", "en", "de_DE.UTF-8"}},
      {{"en::fr", nullptr, nullptr, "C"}, {"en", "", "fr", "C"}},
      {{nullptr, nullptr, nullptr, nullptr}, {}},
      {{"", "", "", ""}, {}},
      {{":", nullptr, nullptr, nullptr}, {"", ""}},
      {{"fr", "ja_JP.UTF-8", "es_ES", "de_DE"}, {"fr", "ja_JP.UTF-8", "es_ES", "de_DE"}},
      {{nullptr, nullptr, "POSIX", nullptr}, {"POSIX"}},
  };
  for (const Case& c : cases) {
    LocaleEnv env(c.env);
    EXPECT_EQ(osLangs(), c.want) << (c.env[0] ? c.env[0] : "(unset)");
  }
}

}  // namespace
}  // namespace i18n

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace i18n {
namespace {

TEST(Particles, ChosenAfterANumberAndItsCounter) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"사진 외 1개을(를) 보냈습니다", "사진 외 1개를 보냈습니다"},
      {"12건이(가) 남았습니다", "12건이 남았습니다"},
      {"3개은(는) 3분과(와) 2일(으)로", "3개는 3분과 2일로"},
      {"5일와(과) 7층(으)로", "5일과 7층으로"},
      {"2개을(를), 3건을(를)", "2개를, 3건을"},
      // A name's particle stays open: its sound is not known.
      {"'가나'은(는)", "'가나'은(는)"},
      {"tree 외 2을(를)", "tree 외 2을(를)"},
      {"개을(를)", "개을(를)"},
      {"Sent 2 files", "Sent 2 files"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FixCountParticles(std::string(c.in)), c.want) << c.in;
  // Through the formatting every Korean text takes.
  EXPECT_EQ(Lang("ko").Tf("'%s'에 %s을(를) 전송했습니다.", "b", Lang("ko").Tf("%s 외 %d개", "a.txt", 1)),
            "'b'에 a.txt 외 1개를 전송했습니다.");
}

}  // namespace
}  // namespace i18n

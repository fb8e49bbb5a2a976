#include "app/files/transfers.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(Transfers, RowsComeAndGoInTheOrderAdded) {
  files::Transfers t;
  EXPECT_EQ(t.ListJson(), "[]");
  files::TransferTicket a = t.Add(files::TransferRow{"pc1", "a.txt", true, 0, 10, 0});
  {
    files::TransferTicket b = t.Add(files::TransferRow{"pc2", "b", false, 0, 20, 0});
    a.Progress(5);
    b.Progress(7);
    EXPECT_EQ(t.List(), (std::vector<files::UiTransfer>{{"pc1", "a.txt", true, 10, 5}, {"pc2", "b", false, 20, 7}}));
  }
  // The ticket's end removes its row, and a reset is once only.
  EXPECT_EQ(t.List().size(), 1u);
  a.SetWindow(1 << 20);
  EXPECT_EQ(a.Window(), 1 << 20);
  EXPECT_EQ(t.ListJson(), R"([{"peer":"pc1","name":"a.txt","out":true,"total":10,"done":5}])");
  a.Reset();
  a.Reset();
  a.Progress(9);
  EXPECT_TRUE(t.List().empty());
}

TEST(Transfers, MovedTicketsKeepTheirRow) {
  files::Transfers t;
  files::TransferTicket a = t.Add(files::TransferRow{"p", "x", true, 0, 1, 0});
  files::TransferTicket b = std::move(a);
  a.Reset();
  EXPECT_EQ(t.List().size(), 1u);
  b = t.Add(files::TransferRow{"p", "y", true, 0, 1, 0});  // the first row goes
  ASSERT_EQ(t.List().size(), 1u);
  EXPECT_EQ(t.List()[0].name, "y");
}

}  // namespace
}  // namespace app

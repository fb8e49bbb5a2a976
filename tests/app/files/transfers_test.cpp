#include "app/files/transfers.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(Transfers, RowsComeAndGoInTheOrderAdded) {
  Transfers t;
  EXPECT_EQ(t.ListJson(), "[]");
  TransferTicket a = t.Add(TransferRow{"pc1", "a.txt", true, 0, 10, 0});
  {
    TransferTicket b = t.Add(TransferRow{"pc2", "b", false, 0, 20, 0});
    a.Progress(5);
    b.Progress(7);
    EXPECT_EQ(t.List(), (std::vector<UiTransfer>{{"pc1", "a.txt", true, 10, 5}, {"pc2", "b", false, 20, 7}}));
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
  Transfers t;
  TransferTicket a = t.Add(TransferRow{"p", "x", true, 0, 1, 0});
  TransferTicket b = std::move(a);
  a.Reset();
  EXPECT_EQ(t.List().size(), 1u);
  b = t.Add(TransferRow{"p", "y", true, 0, 1, 0});  // the first row goes
  ASSERT_EQ(t.List().size(), 1u);
  EXPECT_EQ(t.List()[0].name, "y");
}

}  // namespace
}  // namespace app

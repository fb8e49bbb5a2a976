#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>

#include "term/term.h"
#include "term/testing.h"
#include "test_pipe.h"

namespace {

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    term::testing::Reset();
    ASSERT_EQ(pipe(fds_), 0);
    term::SetInput(fds_[0]);
  }
  void TearDown() override {
    term::testing::Reset();
    closeWriter();
    close(fds_[0]);
  }
  void send(std::string_view text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(Input, ReadsTrimmedLinesThenEnd) {
  send("first\n  second\t\r\n\n\u3000wide\u00a0\nlast");
  closeWriter();
  const char* want[] = {"first", "second", "", "wide", "last"};
  for (const char* w : want) {
    auto line = term::ReadLine();
    ASSERT_TRUE(line.has_value()) << line.error().Text();
    EXPECT_EQ(*line, w);
  }
  auto end = term::ReadLine();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().Is(term::kErrEndOfInput));
}

TEST_F(Input, LongLinesAcrossReads) {
  std::string big(10'000, 'z');
  send(big + "\nnext\n");
  EXPECT_EQ(term::ReadLine().value_or("?"), big);
  EXPECT_EQ(term::ReadLine().value_or("?"), "next");
}

TEST_F(Input, StopCancelsWaitAndKeepsInput) {
  send("part");
  std::stop_source stop;
  std::expected<std::string, base::Error> got;
  std::thread reader([&] { got = term::ReadLine(stop.get_token()); });
  stop.request_stop();
  reader.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(term::kErrCancelled));

  // What was read before the stop is the start of the next line.
  send("ial\n");
  EXPECT_EQ(term::ReadLine().value_or("?"), "partial");
}

TEST_F(Input, SetInputDiscardsBufferedText) {
  send("one\ntwo\n");
  EXPECT_EQ(term::ReadLine().value_or("?"), "one");
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  term::SetInput(other[0]);
  ASSERT_EQ(write(other[1], "three\n", 6), 6);
  EXPECT_EQ(term::ReadLine().value_or("?"), "three");
  close(other[0]);
  close(other[1]);
}

TEST_F(Input, ReadFailureIsReported) {
  term::SetInput(-1);
  auto r = term::ReadLine();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Errno(), EBADF);
}

}  // namespace

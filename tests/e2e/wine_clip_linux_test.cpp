// Clipboard sharing with the Windows program as a real node: a Linux node on
// one Xvfb display and KestrelPass.exe under wine, in a wine virtual desktop
// that covers a second display, paired and linked over loopback. The two
// displays keep wine's own bridge between the X and the Windows clipboards
// out of the test: whatever crosses, the nodes carried.
//
// The Windows desktop's programs are played by a small wine program
// (kp_wine_clipper.exe) that copies and pastes through the system's
// clipboard; the Linux desktop's by xclip.
//
// Runs only when scripts/test-windows hands it the cross-built programs:
// KP_WINDOWS_PROGRAM (KestrelPass.exe), KP_WINE_CLIPPER (kp_wine_clipper.exe)
// and WINEPREFIX.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/wine_pair_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The path of the first file of a text/uri-list ("" when there is none).
std::string FirstUriPath(const std::string& list) {
  const std::string prefix = "file://";
  const size_t at = list.find(prefix);
  if (at == std::string::npos) return "";
  const size_t end = list.find_first_of("\r\n", at);
  const std::string uri =
      list.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
  // The list escapes every byte outside plain ASCII as %XX.
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
      path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

// Bytes that differ at every offset a misplaced read could land on.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242U;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

class WineClip : public WinePair {
 protected:
  void SetUp() override {
    if (!HasXclip()) GTEST_SKIP() << "xclip is not installed";
    StartDesks("wine-clip", {"KP_WINE_CLIPPER"});
    clipper_ = Env("KP_WINE_CLIPPER");
  }

  std::string Also() const override { return "\n--- clipper ---\n" + ReadAll(dir_ / "clipper.out"); }

  // The clipper: one command of the Windows desktop's clipboard user.
  int Clipper(std::vector<std::string> args) {
    args.insert(args.begin(), {wine_, clipper_});
    return WineStatus(args, "clipper");
  }
  // The Windows clipboard's text, line ends as Linux writes them.
  std::optional<std::string> WindowsText() {
    const fs::path out = dir_ / "wintext.txt";
    fs::remove(out);
    if (Clipper({"gettext", WinPath(out)}) != 0) return std::nullopt;
    return UnixLines(ReadAll(out));
  }

  std::string clipper_;
};

TEST_F(WineClip, TextCrossesBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());

  // Copied on Linux, pasted on Windows: lines end in CR LF there, and read
  // back they are the same text.
  const std::string there = "리눅스에서 복사: ünïcode\tand lines\nend";
  ASSERT_TRUE(Xclip(*lin_desk_, "UTF8_STRING", there)) << "xclip failed";
  EXPECT_TRUE(WaitForWine([&] { return WindowsText() == there; }))
      << "Windows pastes \"" << WindowsText().value_or("?") << "\"" << Said();

  // Copied on Windows, pasted on Linux.
  const std::string back = "윈도에서 복사\nback to penguin";
  const fs::path file = dir_ / "back.txt";
  { std::ofstream(file, std::ios::binary) << back; }
  ASSERT_EQ(Clipper({"settext", WinPath(file)}), 0) << Said();
  EXPECT_TRUE(WaitForWine([&] { return Xclip(*lin_desk_, "UTF8_STRING", std::nullopt) == back; }))
      << "Linux pastes \"" << Xclip(*lin_desk_, "UTF8_STRING", std::nullopt).value_or("?") << "\"" << Said();
  EXPECT_TRUE(lin_->AwaitOutput("'window'에서 복사한 글자", WineLimit())) << Said();

  ExpectCleanStop();
}

TEST_F(WineClip, FilesCopiedOnWindowsArriveWhenThePointerCrosses) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  const fs::path src = dir_ / "winfiles" / "메모.txt";
  fs::create_directories(src.parent_path());
  const std::string content = Pattern(70000);
  { std::ofstream(src, std::ios::binary) << content; }
  ASSERT_EQ(Clipper({"setfiles", WinPath(src)}), 0) << Said();
  // The node's clipboard task polls the change number far more often than
  // a wine program takes to start and end, so it has seen the copy by now:
  // the files go over with the pointer.
  lin_desk_->WarpTo({100, 100});
  ASSERT_TRUE(PushWindowsLeft(400)) << Said();
  std::string pasted;
  WaitForWine([&] {
    pasted = FirstUriPath(Xclip(*lin_desk_, "text/uri-list", std::nullopt).value_or(""));
    return !pasted.empty();
  });
  ASSERT_FALSE(pasted.empty()) << Said();
  EXPECT_TRUE(lin_->AwaitOutput("'window'에서 복사한", WineLimit())) << Said();
  ASSERT_TRUE(WaitForWine([&] { return ReadAll(pasted).size() == content.size(); })) << pasted << Said();
  EXPECT_EQ(ReadAll(pasted), content);

  ExpectCleanStop();
}

TEST_F(WineClip, ALargeCopyOnLinuxIsReadOnDemandAsVirtualFilesOnWindows) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  const fs::path big = dir_ / "copied" / "big.bin";
  fs::create_directories(big.parent_path());
  const std::string content = Pattern(size_t{30} << 20);
  { std::ofstream(big, std::ios::binary) << content; }
  ASSERT_TRUE(Xclip(*lin_desk_, "text/uri-list", "file://" + big.string() + "\r\n")) << "xclip failed";
  // The copy is handed over when the pointer crosses: on a loaded machine
  // the Linux node may notice it only after a push made at once, and then
  // holds it for the next crossing. Its log says when it has it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ReadAll(dir_ / "penguin" / "kestrelpass.log").find("클립보드: 파일 1개 복사됨") != std::string::npos;
      },
      WineLimit()))
      << Said();

  // The pointer goes to Windows: the copy is offered there, not sent, and
  // placed on the clipboard as virtual files.
  ASSERT_TRUE(PushLinuxRight(512)) << Said();
  const fs::path out = dir_ / "pasted";
  fs::create_directories(out);
  const fs::path log = dir_ / "virtual.txt";
  ASSERT_TRUE(WaitForWine([&] {
    return Clipper({"virtual", WinPath(out), WinPath(log)}) == 0;
  })) << ReadAll(log)
      << Said();
  // Nothing arrived as a batch: the bytes came through the stream.
  EXPECT_EQ(win_->Output().find("big.bin을(를) 받았습니다"), std::string::npos) << Said();
  const std::string got = ReadAll(out / "big.bin");
  ASSERT_EQ(got.size(), content.size()) << ReadAll(log) << Said();
  EXPECT_TRUE(got == content) << "the pasted bytes differ" << Said();
  EXPECT_NE(ReadAll(log).find("read big.bin " + std::to_string(content.size())), std::string::npos) << ReadAll(log);

  ExpectCleanStop();
}

}  // namespace
}  // namespace e2e

// The program window on Windows where WebView2 is missing, as under wine:
// the page goes to the web browser, and the user hears why when a page
// first opens there, not while a hidden start (-tray) shows nothing.
#include "platform/windows/window_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "browser/window.h"
#include "fakes/eventually.h"
#include "i18n/i18n.h"
#include "term/term.h"
#include "term/testing.h"

namespace browser {
namespace {

using namespace std::chrono_literals;

// Every console line while it lives, and the log beside them; the window's
// thread writes, the test reads.
class Lines final : public std::streambuf {
 public:
  Lines() : out_(this) {
    term::testing::Reset();
    term::SetOutput(&out_);
    std::error_code ec;
    std::filesystem::remove(log_, ec);
    term::Start(log_);
  }
  ~Lines() override {
    term::testing::Reset();
    std::error_code ec;
    std::filesystem::remove(log_, ec);
  }
  // The log as written so far.
  std::string Log() {
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  size_t Count(const std::string& part) {
    const std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard lock(mu_);
    text_.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::mutex mu_;
  std::string text_;
  std::ostream out_;
  const std::filesystem::path log_ = std::filesystem::temp_directory_path() / "kp-browser-test.log";
};

TEST(WinBrowser, TheBrowserRoadIsSaidWhenAPageFirstOpensThere) {
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "a hidden start" : "a shown start");
    Lines lines;
    std::atomic<int> opened{0};
    std::atomic<bool> ended{false};
    Options o;
    o.URL = "http://127.0.0.1:1/";
    o.Title = "KestrelPass";
    o.Width = 1120;
    o.Height = 740;
    o.MinWidth = 880;
    o.MinHeight = 600;
    o.Hidden = hidden;
    o.OnFail = [&](const base::Error&) { ++opened; };
    o.OnClose = [] { browser::Close(); };
    std::thread runner([&] {
      EXPECT_TRUE(browser::Run(o).has_value());
      ended = true;
    });
    // The window has found no WebView2 (its log says so), and a round trip
    // through its queue after that: what Run did at start has been done by
    // the time this returns, and every line it printed is out.
    HWND hwnd = nullptr;
    ASSERT_TRUE(testing_wait::Eventually(
        [&] { return (hwnd = ::FindWindowW(platform::win::AppWindow::kClassName, nullptr)) != nullptr; }, 60s));
    ASSERT_TRUE(testing_wait::Eventually([&] { return lines.Log().find("window: ") != std::string::npos; }, 60s));
    ::SendMessageW(hwnd, WM_NULL, 0, 0);
    term::Flush();
    const std::string notice(i18n::T("프로그램 창을 열 수 없어 웹 브라우저로 엽니다 (%v)."));
    const std::string said = notice.substr(0, notice.find(" ("));
    if (hidden) {
      EXPECT_EQ(opened.load(), 0);
      EXPECT_EQ(lines.Count(said), 0u) << lines.Text();
      // The tray's click, as a second start asks: a request made before the
      // window took requests is asked again.
      ASSERT_TRUE(testing_wait::Eventually([&] {
        if (opened.load() == 0) browser::Show();
        return opened.load() > 0;
      }));
    } else {
      ASSERT_TRUE(testing_wait::Eventually([&] { return opened.load() > 0; }));
    }
    ::SendMessageW(hwnd, WM_NULL, 0, 0);
    term::Flush();
    EXPECT_EQ(lines.Count(said), 1u) << lines.Text();
    // Said once: the next page opened there is opened without it.
    const int before = opened.load();
    browser::Show();
    ASSERT_TRUE(testing_wait::Eventually([&] { return opened.load() > before; }));
    ::SendMessageW(hwnd, WM_NULL, 0, 0);
    term::Flush();
    EXPECT_EQ(lines.Count(said), 1u) << lines.Text();
    // Without WebView2 on the computer it is information, not a warning.
    EXPECT_EQ(lines.Count("⚠"), 0u) << lines.Text();
    browser::Close();
    ASSERT_TRUE(testing_wait::Eventually([&] { return ended.load(); }));
    runner.join();
  }
}

}  // namespace
}  // namespace browser

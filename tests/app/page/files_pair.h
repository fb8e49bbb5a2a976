// Where the page's tests of files dropped on a peer start: two nodes, "a"
// and "b", that stage and save received files in a temporary folder of the
// test's, linked to each other, with a's page served.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/harness.h"

namespace app::testing {

class FilesPair {
 public:
  // `more` changes a node's options after the folders are set ("a" or "b"
  // tells which node).
  using More = std::function<void(const std::string& who, settings::Options&)>;
  explicit FilesPair(More more = {}) : more_(std::move(more)) {}

  // Links a to b and starts a's page. Use under ASSERT_NO_FATAL_FAILURE.
  void Start() {
    ASSERT_TRUE(a.node && b.node) << a.error << b.error;
    a.Dial(b);
    ASSERT_TRUE(Linked(a, b));
    auto served = a.node->Page().StartUI(a.stop.get_token());
    ASSERT_TRUE(served) << served.error().Text();
    page = *served;
    // "http://127.0.0.1:PORT/?t=TOKEN"
    port = std::stoi(page.substr(17, page.find('/', 17) - 17));
    token = page.substr(page.find("?t=") + 3);
  }

  // Where a node stages files and where it saves those it receives.
  std::filesystem::path Stage(const std::string& who) const { return files.Path() / (who + "-stage"); }
  std::filesystem::path Downloads(const std::string& who) const { return files.Path() / (who + "-Downloads"); }

 private:
  std::function<void(settings::Options&)> tweak(const std::string& who) {
    return [this, who](settings::Options& o) {
      o.TransferDir = Stage(who).string();
      Fake(o).downloads_dir = [this, who] { return Downloads(who).string(); };
      if (more_) more_(who, o);
    };
  }

  More more_;

 public:
  TempDir files;
  TestNode a{"a", kIdA, tweak("a")};
  TestNode b{"b", kIdB, tweak("b")};
  std::string page;  // a's page address, once started
  int port = 0;
  std::string token;
};

}  // namespace app::testing

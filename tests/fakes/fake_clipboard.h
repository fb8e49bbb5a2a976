// A clipboard in memory for clipboard-sharing tests: text or a file list, a
// change number, and a record of what the code under test wrote. A local
// copy is made with Copy/CopyFiles. With `lag` set, a write by the code
// under test moves the change number only at a later look at it, as some
// systems report a change after the writer has moved on.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/node_options.h"
#include "base/error.h"

namespace fakes {

class FakeClipboard final : public app::settings::Clipboard {
 public:
  explicit FakeClipboard(bool lag = false, bool files = true) : lag_(lag), files_ok_(files) {}

  // The user copies text or files on this computer.
  void Copy(const std::string& text) {
    std::lock_guard lock(mu_);
    text_ = text;
    files_.clear();
    ++seq_;
  }
  void CopyFiles(const std::vector<std::string>& paths) {
    std::lock_guard lock(mu_);
    text_.reset();
    files_ = paths;
    ++seq_;
  }
  std::optional<std::string> Text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::vector<std::string> Files() {
    std::lock_guard lock(mu_);
    return files_;
  }
  int TextWrites() {
    std::lock_guard lock(mu_);
    return text_writes_;
  }
  // No write of the code under test is still waiting to show in Seq.
  bool Settled() {
    std::lock_guard lock(mu_);
    return pending_ == 0;
  }
  int FileWrites() {
    std::lock_guard lock(mu_);
    return file_writes_;
  }

  // app::Clipboard
  uint64_t Seq() override {
    std::lock_guard lock(mu_);
    // A lagging write shows on the second look after it.
    if (pending_ > 0 && --pending_ == 0) ++seq_;
    return seq_;
  }
  base::Result<app::settings::ClipText> ReadText(int64_t limit) override {
    std::lock_guard lock(mu_);
    if (!text_) return app::settings::ClipText{};
    if (static_cast<int64_t>(text_->size()) > limit) return app::settings::ClipText{"", false, true};
    return app::settings::ClipText{*text_, true, false};
  }
  base::Result<void> WriteText(const std::string& text) override {
    std::lock_guard lock(mu_);
    text_ = text;
    files_.clear();
    ++text_writes_;
    changed();
    return {};
  }
  bool HasFiles() override { return files_ok_; }
  base::Result<std::vector<std::string>> ReadFiles() override {
    std::lock_guard lock(mu_);
    return files_;
  }
  base::Result<void> WriteFiles(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu_);
    text_.reset();
    files_ = paths;
    ++file_writes_;
    changed();
    return {};
  }

 private:
  void changed() {
    if (lag_) {
      pending_ = 2;
    } else {
      ++seq_;
    }
  }

  const bool lag_;
  const bool files_ok_;
  std::mutex mu_;
  uint64_t seq_ = 1;                 // Guarded by mu_.
  int pending_ = 0;                  // Guarded by mu_.
  std::optional<std::string> text_;  // Guarded by mu_.
  std::vector<std::string> files_;   // Guarded by mu_.
  int text_writes_ = 0;              // Guarded by mu_.
  int file_writes_ = 0;              // Guarded by mu_.
};

}  // namespace fakes

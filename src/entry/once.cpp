#include "entry/once.h"

#include <mutex>

#include "app/once/once_dir.h"
#include "config/paths.h"

namespace entry {

namespace {

std::mutex g_mu;
std::filesystem::path g_work;  // Guarded by g_mu.
bool g_made_here = false;      // Guarded by g_mu. g_work is a temporary folder of ours.
bool g_handed_over = false;    // Guarded by g_mu.
bool g_cleaned = false;        // Guarded by g_mu.

}  // namespace

void startOnce(const std::filesystem::path& program, bool once_flag) {
  std::lock_guard lock(g_mu);
  if (auto dir = app::once::InOnceFolder(program)) {
    g_work = *dir;
    return;
  }
  if (!once_flag) return;
  if (auto dir = app::once::MakeOnceDir()) {
    g_work = *dir;
    g_made_here = true;
  }
}

std::filesystem::path onceWork() {
  std::lock_guard lock(g_mu);
  return g_work;
}

void handedOver() {
  std::lock_guard lock(g_mu);
  g_handed_over = true;
}

void cleanOnce() { cleanOnce(app::once::RemoveOnceDir); }

void cleanOnce(const std::function<void(const std::filesystem::path&)>& remove) {
  std::filesystem::path dir;
  {
    std::lock_guard lock(g_mu);
    if (g_cleaned || g_work.empty()) return;
    if (!g_made_here && g_handed_over) return;
    g_cleaned = true;
    dir = g_work;
  }
  // The settings file holds the group key. It goes first and on its own, so
  // a folder whose removal fails, or is left to a later shell, never keeps
  // the key.
  std::error_code ec;
  std::filesystem::remove(dir / config::kFileName, ec);
  remove(dir);
}

}  // namespace entry

#include "platform/windows/procs_windows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::win {
namespace {

TEST(ProcTable, EveryRequiredProcedureIsFound) {
  const std::set<std::string> system_libraries = {"user32.dll",   "kernel32.dll", "shell32.dll",
                                                  "ole32.dll",    "dxva2.dll",    "advapi32.dll",
                                                  "powrprof.dll", "shcore.dll",   "ntdll.dll"};
  std::set<std::string> names;
  size_t optional = 0;
  for (const ProcEntry& e : AllProcs()) {
    EXPECT_TRUE(system_libraries.count(e.library)) << e.library;
    EXPECT_TRUE(names.insert(e.name).second) << "listed twice: " << e.name;
    if (e.optional) {
      ++optional;
      continue;
    }
    EXPECT_TRUE(e.exists()) << e.library << " " << e.name;
  }
  EXPECT_EQ(optional, 7u);
  EXPECT_GT(names.size(), 90u);
}

TEST(ProcTable, BoundProceduresAnswerLikeTheSystem) {
  // A call through the table reaches the real procedure.
  EXPECT_EQ(GetCurrentThreadId(), ::GetCurrentThreadId());
  EXPECT_EQ(GetModuleHandleW(nullptr), ::GetModuleHandleW(nullptr));
  char from[] = "table";
  char to[sizeof from] = {};
  RtlMoveMemory(to, from, sizeof from);
  EXPECT_STREQ(to, "table");
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_EQ(RtlGetVersion(&v), 0);
  EXPECT_GE(v.dwMajorVersion, 6u);
}

TEST(ProcTable, LookupsFromManyThreadsAgree) {
  base::win::Library lib(L"kernel32.dll");
  base::win::Proc<decltype(&::GetTickCount64)> proc(lib, "GetTickCount64");
  std::vector<void*> seen(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] { seen[i] = reinterpret_cast<void*>(proc.Get()); });
    }
  }
  for (void* p : seen) {
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(p, seen[0]);
  }
}

TEST(ProcTable, AMissingProcedureAnswersZeroInsteadOfCrashing) {
  base::win::Library lib(L"kernel32.dll");
  base::win::Proc<decltype(&::GetTickCount64)> missing(lib, "KestrelPassNoSuchProcedure");
  EXPECT_FALSE(missing.Exists());
  ::SetLastError(0);
  EXPECT_EQ(missing(), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

}  // namespace
}  // namespace platform::win

// The main of the one Windows test program, which holds the tests of every
// package that is tested on Windows. Linking one program instead of one per
// package saves most of the Windows build: each would carry the same static
// OpenSSL, GoogleTest and packages.
//
// CTest still runs each package's tests on their own: it starts the program
// once per package with --kp_package=<folder under tests/>, and only the tests
// written in that folder run, in a process of their own, as they did in a
// program of their own; a failure names its package. A package whose tests
// sit in folders below its own (one per back end) names each of them with a
// --kp_package of its own, its folder first. A --gtest_filter given
// beside it narrows that package's tests further. Without --kp_package the
// program runs like any GoogleTest program: the tests that start the program
// again as a child process name their one test with --gtest_filter.
//
// Runs on the main thread only, before any test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kPackageFlag = "--kp_package=";

// GoogleTest's pattern match: '*' any run of characters, '?' any one.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool AnyMatches(std::string_view patterns, std::string_view name) {
  while (!patterns.empty()) {
    const size_t colon = patterns.find(':');
    if (GlobMatches(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) break;
    patterns.remove_prefix(colon + 1);
  }
  return false;
}

// Whether a test runs under a --gtest_filter value: it matches one of the
// patterns before the first '-' (none means all) and none after it.
bool FilterSelects(std::string_view filter, std::string_view name) {
  const size_t dash = filter.find('-');
  const std::string_view positive = filter.substr(0, dash);
  const std::string_view negative = dash == std::string_view::npos ? std::string_view{} : filter.substr(dash + 1);
  if (!positive.empty() && !AnyMatches(positive, name)) return false;
  return negative.empty() || !AnyMatches(negative, name);
}

// The folder under tests/ that a test's source file sits in ("netx",
// "app/files"). The compiler may name the file by an absolute path or by one
// relative to the build folder; either holds "tests/<folder>/<file>".
std::string PackageOf(std::string_view file) {
  std::string path(file);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash);
  const size_t tests = path.rfind("tests/");
  if (tests == std::string::npos || (tests > 0 && path[tests - 1] != '/')) return {};
  return path.substr(tests + 6);
}

// Narrows the run to one package's tests, those written in one of its
// folders: the filter becomes the list of their full names. Fails when the
// package has no tests in this program: a misspelt folder would otherwise
// pass with nothing run. A suite name may recur in two packages (both plain
// TEST suites); GoogleTest itself fails a test whose fixture differs from the
// first one registered under its suite.
bool SelectPackage(const std::vector<std::string>& folders) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  const std::string given = GTEST_FLAG_GET(filter);
  std::string names;
  bool any = false;
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (std::ranges::find(folders, PackageOf(test.file())) == folders.end()) continue;
      any = true;
      const std::string full = std::string(test.test_suite_name()) + "." + test.name();
      if (!FilterSelects(given, full)) continue;
      if (!names.empty()) names += ':';
      names += full;
    }
  }
  if (!any) {
    std::fprintf(stderr, "no tests of tests/%s in this program\n", folders.front().c_str());
    return false;
  }
  // A filter of a name no test has when the given filter left none.
  GTEST_FLAG_SET(filter, names.empty() ? std::string("-*") : names);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && arg.starts_with(kPackageFlag)) {
      folders.emplace_back(arg.substr(kPackageFlag.size()));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  testing::InitGoogleMock(&count, args.data());
  if (!folders.empty() && !SelectPackage(folders)) return 1;
  return RUN_ALL_TESTS();
}

// A small Windows program that holds the wine prefix of a whole test run
// (scripts/test-windows) until its standard input ends.
//
// Wine's service processes (services, plugplay...) end once no program of
// the prefix runs, and so does the desktop's process (explorer.exe
// /desktop) once no program uses the desktop. The next program that needs
// one starts it again, and wine hands the desktop's process that program's
// standard error: a test program started by CTest would hand over CTest's
// pipe, which a desktop process kept up by a later program holds open long
// after the test has ended, and CTest waits on it until its time-out.
//
// So this program, started by the script with its own output, asks for the
// desktop window first: wine starts the desktop's process from here, with
// this program's handles, unless it already runs. Then it writes "held" on
// its standard output and reads its standard input until it ends; as a
// program of the prefix that uses the desktop, it keeps the service
// processes and the desktop's up for every test after it.
#include <windows.h>

#include <cstdio>

int main() {
  if (::GetDesktopWindow() == nullptr) {
    std::fprintf(stderr, "no desktop window: %lu\n", static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD n = 0;
  while (::ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  return 0;
}

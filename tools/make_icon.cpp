// Writes the program's Windows icon file, drawn by the program's own icon
// code (src/assets), so that the program file, its windows and its tray
// show the icon the page shows. Built and run on the build machine while the
// Windows program is cross-built (src/entry/CMakeLists.txt).
//
// Usage: make_icon OUT.ico
#include <cstdio>
#include <fstream>
#include <string>

#include "assets/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT.ico\n");
    return 2;
  }
  const std::string ico = assets::IconICO();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(ico.data(), static_cast<std::streamsize>(ico.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

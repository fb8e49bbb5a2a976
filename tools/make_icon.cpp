// Writes the program's icon, drawn by the program's own icon code
// (src/assets), so that everything shows the icon the page shows: the
// Windows icon file of the program file, its windows and its tray (built and
// run on the build machine while the Windows program is cross-built,
// src/entry/CMakeLists.txt), or the 256-pixel PNG at the root of the Linux
// AppImage (tools/appimage/CMakeLists.txt).
//
// Usage: make_icon OUT.ico | OUT.png
#include <cstdio>
#include <fstream>
#include <string>

#include "assets/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT.ico | OUT.png\n");
    return 2;
  }
  const std::string name = argv[1];
  const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
  const std::string image = png ? assets::IconPNG(256) : assets::IconICO();
  if (image.empty()) {
    std::fprintf(stderr, "make_icon: cannot draw the icon\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

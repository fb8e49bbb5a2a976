#include <cstdio>

int main() {
  std::puts("KestrelPass 2.0.1.2");
  return 0;
}

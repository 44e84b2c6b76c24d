// Process entry of Tolv Ubo QX Halvedorn.
#include <cstdio>

int main() {
  std::puts("Tolv Ubo QX Halvedorn 0.1.0");
  return 0;
}

/*
 * Prints one fixed status line and exits with 0.
 */
#include <cstdio>

int main() {
  std::puts("zylosrvr: the application is not there yet; the libraries and tools are built.");
  return 0;
}

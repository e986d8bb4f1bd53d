/*
 * Prints one line saying the windows are not built yet and exits with status 0.
 */
#include <cstdio>

int main() {
  std::puts("varnok Vede: the core is built; the desktop windows come with the GTK backend.");
  return 0;
}

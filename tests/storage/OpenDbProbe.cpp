// Opens the hub's database the way every component does and prints the path
// it uses. Tests copy this program into a folder of their own to play an
// older installation that kept its database beside the executable.
#include <cstdio>

#include "storage/Box.h"
#include "tasks/IntException.h"

int main() {
  try {
    tavrix::TBox box(true);
    std::printf("%s\n", box.DBS().DatabasePath().c_str());
    return 0;
  } catch (const tavrix::EIntException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

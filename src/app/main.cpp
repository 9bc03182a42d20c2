// tavrix: the device hub's one program. The entry modes are chosen from the
// command line; this build knows the task model only.
#include <clocale>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  // Strings read as numbers follow the user's regional settings.
  std::setlocale(LC_ALL, "");
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
    std::printf("tavrix %s\n", TAVRIX_VERSION);
    return 0;
  }
  std::fprintf(stderr,
               "tavrix %s\n"
               "Usage: tavrix INPUT-PACKET-FILE RESULT-FILE   run one task\n"
               "       tavrix -Maria                          register emulator window\n"
               "       tavrix                                 main window\n"
               "This build does not run tasks yet: the executor and the windows are not part of it.\n",
               TAVRIX_VERSION);
  return 2;
}

// The real tavrix program, started as a process in the test's throwaway
// XDG folders, with no display.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../storage/StorageFixture.h"
#include "tasks/TavTasks.h"

extern char** environ;

namespace tavrix::test {

class TavrixProcessTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }

  struct TOutcome {
    int Exit;
    std::string Raw;  // the result file as bytes
    TAnswRec Answer;
  };

  int Run(const std::vector<std::string>& AArgs) {
    std::vector<char*> argv{const_cast<char*>(TAVRIX_BIN)};
    for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, TAVRIX_BIN, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TOutcome Task(const std::string& APacket) {
    const std::string in = FRoot + "/in.json", out = FRoot + "/out.json";
    std::ofstream(in, std::ios::binary) << APacket;
    TOutcome o;
    o.Exit = Run({in, out});
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    o.Raw = ss.str();
    if (o.Raw.rfind("\xEF\xBB\xBF", 0) == 0) o.Answer = TTavTasks::ParseAnswJSON(o.Raw.substr(3));
    return o;
  }
};

}  // namespace tavrix::test

// The real tavrix program, started as a process in the test's throwaway
// XDG folders, with no display.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "../storage/StorageFixture.h"
#include "tasks/TavTasks.h"

extern char** environ;

namespace tavrix::test {

// A loopback address of this test process alone (127.0.0.0/8 is all
// loopback): a test of a device's fixed default port listens there, so that
// another run or program on the machine holding that port is no obstacle.
inline std::string OwnLoopbackAddress() {
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127.77." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(std::max(1u, pid & 0xFF));
}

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

  // Starts the program without waiting for it; AStdErr and AStdOut, when not
  // -1, become its standard error and output. -1 when it cannot be started.
  pid_t Start(const std::vector<std::string>& AArgs, int AStdErr = -1, int AStdOut = -1) {
    std::vector<char*> argv{const_cast<char*>(TAVRIX_BIN)};
    for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (AStdErr >= 0) posix_spawn_file_actions_adddup2(&actions, AStdErr, 2);
    if (AStdOut >= 0) posix_spawn_file_actions_adddup2(&actions, AStdOut, 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, TAVRIX_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  // The raw wait status of a started program. A program still running after
  // ALimitS seconds is killed and the test fails: no test waits forever.
  static int WaitStatus(pid_t APid, int ALimitS = 90) {
    if (APid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ALimitS);
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(APid, &status, WNOHANG);
      if (r == APid) return status;
      if (r < 0) return -1;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(APid, SIGKILL);
        waitpid(APid, &status, 0);
        ADD_FAILURE() << "tavrix ran longer than " << ALimitS << " s and was killed";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Its exit code; -1 when a signal ended it.
  static int ExitCode(int AStatus) { return AStatus >= 0 && WIFEXITED(AStatus) ? WEXITSTATUS(AStatus) : -1; }

  int Run(const std::vector<std::string>& AArgs) { return ExitCode(WaitStatus(Start(AArgs))); }

  // The result file as the caller finds it.
  static TOutcome ReadOutcome(int AExit, const std::string& AFile) {
    TOutcome o;
    o.Exit = AExit;
    std::ifstream f(AFile, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    o.Raw = ss.str();
    if (o.Raw.rfind("\xEF\xBB\xBF", 0) == 0) o.Answer = TTavTasks::ParseAnswJSON(o.Raw.substr(3));
    return o;
  }

  std::string InFile() const { return FRoot + "/in.json"; }
  std::string OutFile() const { return FRoot + "/out.json"; }

  TOutcome Task(const std::string& APacket) {
    std::ofstream(InFile(), std::ios::binary) << APacket;
    return ReadOutcome(Run({InFile(), OutFile()}), OutFile());
  }

  // Tasks of their own files, for a test that runs several at once or keeps
  // what each was told: the packet in NAME.json, its answer in
  // NAME.json.answer.
  std::string PacketFile(const std::string& APacket, const std::string& AName) const {
    const std::string in = FRoot + "/" + AName + ".json";
    std::ofstream(in, std::ios::binary) << APacket;
    return in;
  }
  pid_t StartTask(const std::string& APacket, const std::string& AName) {
    const std::string in = PacketFile(APacket, AName);
    return Start({in, in + ".answer"});
  }
  TOutcome FinishTask(pid_t APid, const std::string& AName) {
    return ReadOutcome(ExitCode(WaitStatus(APid)), FRoot + "/" + AName + ".json.answer");
  }
  TOutcome TaskAs(const std::string& APacket, const std::string& AName) {
    return FinishTask(StartTask(APacket, AName), AName);
  }
};

}  // namespace tavrix::test

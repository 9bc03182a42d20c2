// The real tavrix-ctl, run as a process in the test's throwaway data
// folder, its output and exit status kept.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../storage/StorageFixture.h"

// Declared so posix_spawn hands the child the test's own environment, including the variables
// SetUp removes below.
extern char** environ;

namespace tavrix::test {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, since
// nothing is inserted into the stream.
inline std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class CtlTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The spawned tool inherits this environment, so it sees no display and no preset column count
    // from the shell that runs the tests.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("COLUMNS");
  }

  // Exit stays -1 when the process could not start, was killed at the deadline, or ended by a
  // signal instead of exiting.
  struct TRun {
    int Exit = -1;
    std::string Out, Err;
  };

  // Starts tavrix-ctl with AArgs; standard input from AStdIn's text,
  // output and errors into files named after ATag.
  pid_t Start(const std::vector<std::string>& AArgs, const std::string& ATag, const std::string& AStdIn = "",
              const char* ABin = TAVRIX_CTL_BIN) {
    // Standard input always comes from a file, even an empty one, so the child never reads from
    // the test runner's terminal.
    const std::string in = FRoot + "/" + ATag + ".in";
    std::ofstream(in, std::ios::binary) << AStdIn;
    // argv[0] is the binary's path. The pointers point into AArgs, which outlives the spawn
    // because the caller holds it for the whole call.
    std::vector<char*> argv{const_cast<char*>(ABin)};
    for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    // O_TRUNC keeps output from an earlier run under the same tag from mixing into this one.
    posix_spawn_file_actions_addopen(&fa, 1, (FRoot + "/" + ATag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (FRoot + "/" + ATag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // A failed spawn gives -1, and Finish then returns a TRun with Exit -1 without waiting.
    if (posix_spawn(&pid, ABin, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  TRun Finish(pid_t APid, const std::string& ATag, int ALimitS = 60) {
    TRun r;
    if (APid <= 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ALimitS);
    int status = 0;
    // Polls every 5 ms without blocking. At the deadline the child is killed, then reaped by the
    // blocking waitpid so it leaves no zombie. The failure is recorded, but the test goes on.
    while (waitpid(APid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(APid, SIGKILL);
        waitpid(APid, &status, 0);
        ADD_FAILURE() << "tavrix-ctl " << ATag << " ran longer than " << ALimitS << " s";
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = ReadFile(FRoot + "/" + ATag + ".out");
    r.Err = ReadFile(FRoot + "/" + ATag + ".err");
    return r;
  }

  TRun Ctl(const std::vector<std::string>& AArgs, const std::string& AStdIn = "") {
    // Tags run1, run2, … give each call its own .in, .out and .err files in the data folder.
    const std::string tag = "run" + std::to_string(++FRuns);
    return Finish(Start(AArgs, tag, AStdIn), tag);
  }

  int FRuns = 0;
};

}  // namespace tavrix::test

/*
 * Wraps system calls for terminal programs: environment, terminal width, temporary folders, a
 * child process read through a pipe, and an inotify folder watch. TChildProcess spawns the program
 * with stdout and stderr sharing one pipe. Fill appends raw reads to FBuf, and ReadLine and
 * TakeLines cut whole lines out of it. Stop ends the child and closes the pipe, and the destructor
 * calls it.
 */
#include "platform/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/Wait.h"

extern char** environ;

namespace tavrix::platform {

void SetEnv(const char* AName, const std::string& AValue) { setenv(AName, AValue.c_str(), 1); }

bool StdInIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool StdOutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

int TerminalColumns() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

std::string MakeTempFolder(const std::string& ATemplate) {
  std::string path = ATemplate;
  // mkdtemp rewrites the XXXXXX in place inside path's buffer, so the returned string holds the
  // real name.
  if (!mkdtemp(path.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + ATemplate);
  return path;
}

void RemoveTree(const std::string& APath) {
  std::error_code ec;
  std::filesystem::remove_all(APath, ec);  // links are removed, never followed
}

TChildProcess::TChildProcess(const std::string& AFile, const std::vector<std::string>& AArgs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::system_category().message(errno));
  std::vector<char*> argv{const_cast<char*>(AFile.c_str())};
  for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copies on 1 and 2 do not keep O_CLOEXEC, so only the child's output and error reach
  // the pipe; stdin comes from /dev/null.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, AFile.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that a read returns end-of-file once the child has closed
  // its copies.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + AFile + ": " + std::system_category().message(rc));
  }
  FPid = pid;
  FFd = fds[0];
}

TChildProcess::~TChildProcess() { Stop(); }

void TChildProcess::Stop() {
  if (FPid > 0) {
    const pid_t pid = static_cast<pid_t>(FPid);
    kill(pid, SIGTERM);
    // Its last words (a printer tells what it printed) are read as it goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (FFd >= 0 && std::chrono::steady_clock::now() < deadline) Fill(100);
    int status = 0;
    // If the child is not yet reaped after the grace time, it gets SIGKILL, then a blocking wait
    // so no zombie is left.
    if (waitpid(pid, &status, WNOHANG) != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    FPid = -1;
  }
  if (FFd >= 0) {
    close(FFd);
    FFd = -1;
  }
}

bool TChildProcess::Fill(int ATimeOutMs) {
  if (FFd < 0) return false;
  TWaitItem item[1] = {{FFd}};
  if (!WaitReadable(item, ATimeOutMs)) return false;
  char buf[4096];
  const long n = ReadFd(FFd, buf, sizeof buf);
  // End of file and a read failure both close the pipe; FFd of -1 then tells every caller that no
  // more output will come.
  if (n <= 0) {
    close(FFd);
    FFd = -1;
    return false;
  }
  FBuf.append(buf, static_cast<size_t>(n));
  return true;
}

bool TChildProcess::ReadLine(std::string& ALine, int ATimeOutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeOutMs);
  for (;;) {
    const size_t nl = FBuf.find('\n');
    if (nl != std::string::npos) {
      ALine = FBuf.substr(0, nl);
      FBuf.erase(0, nl + 1);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // With ATimeOutMs 0, left is already 0, so only lines already in FBuf are returned and nothing
    // new is read.
    if (left <= 0 || !Fill(static_cast<int>(left))) return false;
  }
}

std::vector<std::string> TChildProcess::TakeLines() {
  while (Fill(0)) {
  }
  std::vector<std::string> lines;
  std::string line;
  while (ReadLine(line, 0)) lines.push_back(line);
  // A partial line is kept while the pipe is still open, since the rest of it may still arrive.
  if (FFd < 0 && !FBuf.empty()) {
    lines.push_back(FBuf);  // the last line of a program that ended without a line end
    FBuf.clear();
  }
  return lines;
}

TFolderWatch::TFolderWatch(const std::string& AFolder) {
  FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FFd < 0) throw std::runtime_error("inotify: " + std::system_category().message(errno));
  if (inotify_add_watch(FFd, AFolder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    const int err = errno;
    close(FFd);
    FFd = -1;
    throw std::runtime_error("cannot watch " + AFolder + ": " + std::system_category().message(err));
  }
}

TFolderWatch::~TFolderWatch() {
  if (FFd >= 0) close(FFd);
}

bool TFolderWatch::Take() {
  bool any = false;
  alignas(inotify_event) char buf[4096];
  while (ReadFd(FFd, buf, sizeof buf) > 0) any = true;
  return any;
}

}  // namespace tavrix::platform

/*
 * Handles the process-wide stop signals and starts other programs. The first SIGINT, SIGTERM or
 * SIGHUP after CatchStopSignals is counted in lock-free atomics. It raises the cancel request and
 * writes a byte to a pipe an event loop polls, and a second such signal ends the process. Children
 * start with default signal actions and an empty mask, and RunAndWait polls them until exit or
 * deadline.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/Cancel.h"

extern char** environ;

namespace tavrix::platform {

namespace {

// A signal handler may reliably touch only lock-free atomics, so the build stops where an int
// atomic needs a lock.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

constexpr int CStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> GCatching{false};
// Counts arrivals: 0 means none, 1 the first, and more means a repeated request.
std::atomic<int> GArrived{0};
std::atomic<int> GFirstSignal{0};
int GStopPipe[2] = {-1, -1};  // written once by the handler, read by an event loop

void OnStopSignal(int ASignal) {
  // fetch_add returns the count before this arrival, so only the first signal takes this branch.
  if (GArrived.fetch_add(1) == 0) {
    GFirstSignal = ASignal;
    // Every wait of the driver wakes and ends with its own cancel.
    if (GCatching.load()) RaiseCancel();
    if (GStopPipe[1] >= 0) {
      const char one = 1;
      [[maybe_unused]] const auto n = write(GStopPipe[1], &one, 1);
    }
    return;
  }
  // The second request: the caller does not want to wait for the answer.
  std::signal(ASignal, SIG_DFL);
  std::raise(ASignal);
}

}  // namespace

void IgnoreBrokenPipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

void CatchStopSignals() {
  // Idempotent: a signal that arrived before a later call still counts.
  if (GCatching.exchange(true)) return;
  // Failure leaves both ends at -1, so the handler skips its write and StopSignalFd reports -1.
  if (GStopPipe[0] < 0 && pipe2(GStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) GStopPipe[0] = GStopPipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : CStopSignals) sigaddset(&sa.sa_mask, s);  // the handler runs alone
  sa.sa_flags = SA_RESTART;
  for (int s : CStopSignals) sigaction(s, &sa, nullptr);
}

void ReleaseStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int s : CStopSignals) sigaction(s, &sa, nullptr);
  GCatching = false;
  // A stop asked for while it was caught still ends the process now.
  if (const int first = GFirstSignal.load(); first != 0) std::raise(first);
}

bool StopSignalArrived() { return GArrived.load() > 0; }
int StopSignalFd() { return GStopPipe[0]; }

unsigned UserId() { return static_cast<unsigned>(getuid()); }

std::string EnvVar(const char* AName) {
  const char* v = std::getenv(AName);
  return v ? v : "";
}

void SetEnvDefault(const char* AName, const char* AValue) { setenv(AName, AValue, 0); }

bool StdErrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

long ProcessId() { return static_cast<long>(getpid()); }

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

namespace {

pid_t Spawn(const std::string& AFile, const std::vector<std::string>& AArgs, bool AQuiet) {
  // argv[0] is AFile itself; these pointers stay valid because AFile and AArgs outlive the spawn
  // call. posix_spawn does not search PATH, so AFile is used as given.
  std::vector<char*> argv{const_cast<char*>(AFile.c_str())};
  for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (AQuiet) {
    // Quiet runs send standard output and error to /dev/null, while standard input is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with the default signal actions and an empty mask,
  // whatever this process set for its own stop handling.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, AFile.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool StartDetached(const std::string& AFile, const std::vector<std::string>& AArgs) {
  return Spawn(AFile, AArgs, false) > 0;
}

int RunAndWait(const std::string& AFile, const std::vector<std::string>& AArgs, int ATimeOutMs) {
  const pid_t pid = Spawn(AFile, AArgs, true);
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeOutMs);
  int status = 0;
  // The pauses between checks double up to a cap of 50 ms: 1, 2, 4, 8, 16, 32, 50, 50 and so on.
  for (int pause = 1;; pause = std::min(pause * 2, 50)) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal has no exit code and gives -1.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // After SIGKILL the blocking waitpid reaps the child, so no zombie remains.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

std::vector<std::string> CommandLineArgs() {
  std::vector<std::string> args;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string bytes;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t start = 0;
  // Arguments are NUL-terminated: "prog\0-v\0x\0" splits into prog, -v and x, and dropping the
  // first leaves -v and x. Bytes after the last NUL are not kept.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    args.push_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program itself
  return args;
}

std::string FindProgram(const std::string& AName) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry is skipped rather than taken as the working folder. stat follows links,
    // so a link to an executable plain file counts.
    if (dir.empty()) continue;
    const std::string full = dir + "/" + AName;
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

}  // namespace tavrix::platform

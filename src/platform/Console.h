// What a terminal program needs of the system beyond the standard streams:
// setting the environment, a throwaway folder, the terminal's size, a
// child program whose output is read line by line, and a wait for a change
// in a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::platform {

void SetEnv(const char* AName, const std::string& AValue);
// True when the standard input / output is a terminal.
bool StdInIsTerminal();
bool StdOutIsTerminal();
// The columns of the terminal on standard output; 0 when it is none.
int TerminalColumns();
// Creates a new folder from ATemplate (ending in "XXXXXX"), private to this
// user; its path. Throws std::system_error.
std::string MakeTempFolder(const std::string& ATemplate);
// Removes a folder and everything in it (no symbolic link is followed).
void RemoveTree(const std::string& APath);

// A program started with its standard output and error into one pipe that
// this process reads; ended (SIGTERM, then SIGKILL) when the object goes.
class TChildProcess {
 public:
  // Throws std::runtime_error when it cannot be started.
  TChildProcess(const std::string& AFile, const std::vector<std::string>& AArgs);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next whole line (without its end), waiting at most ATimeOutMs.
  // False when none came in time or the program ended.
  bool ReadLine(std::string& ALine, int ATimeOutMs);
  // Every line that has arrived by now, without waiting.
  std::vector<std::string> TakeLines();
  // Ends the program and waits for it.
  void Stop();

 private:
  bool Fill(int ATimeOutMs);
  long FPid = -1;
  int FFd = -1;
  std::string FBuf;
};

// Watches a folder for files written or created in it (inotify): an event
// loop waits on Fd() and calls Take() when it turns readable.
class TFolderWatch {
 public:
  explicit TFolderWatch(const std::string& AFolder);
  ~TFolderWatch();
  TFolderWatch(const TFolderWatch&) = delete;
  TFolderWatch& operator=(const TFolderWatch&) = delete;
  int Fd() const { return FFd; }
  // Reads the pending events; true when there were any.
  bool Take();

 private:
  int FFd = -1;
};

}  // namespace tavrix::platform

#include "platform/Paths.h"

#include "platform/Cancel.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tavrix::platform {

namespace {

std::string Home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string XdgDir(const char* AVar, const char* ADefaultUnderHome) {
  if (const char* v = std::getenv(AVar); v && *v == '/') return v;
  return Home() + "/" + ADefaultUnderHome;
}

void MakeDir(const std::string& APath) {
  if (mkdir(APath.c_str(), 0700) != 0 && errno != EEXIST) return;  // reported by the later open
}

// The XDG base folder is the user's choice and may be shared (a /tmp): only
// the two folders of our own are checked, and they are enough, since no one
// else can then add or replace anything inside them.
std::string AppDir(const char* AVar, const char* ADefault, bool ACreate) {
  std::string base = XdgDir(AVar, ADefault);
  if (ACreate) {
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
  }
  std::string dir = base + "/ORVANE";
  if (ACreate) {
    MakeDir(dir);
    CheckOwnFolder(dir);
  }
  dir += "/Tavrix";
  if (ACreate) {
    MakeDir(dir);
    CheckOwnFolder(dir);
  }
  return dir;
}

[[noreturn]] void Refuse(const std::string& AWhat, const std::string& APath, const std::string& AReason) {
  throw std::runtime_error("Refusing the " + AWhat + " " + APath + ": " + AReason);
}

std::string OctalMode(mode_t AMode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(AMode & 07777));
  return text;
}

}  // namespace

std::string DataHome() { return XdgDir("XDG_DATA_HOME", ".local/share"); }
std::string DataDir(bool ACreate) { return AppDir("XDG_DATA_HOME", ".local/share", ACreate); }
std::string CacheDir(bool ACreate) { return AppDir("XDG_CACHE_HOME", ".cache", ACreate); }

std::string ExeDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return p.parent_path().string();
}

std::string ExePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

bool OwnedByMe(const std::string& APath) {
  struct stat st {};
  return lstat(APath.c_str(), &st) == 0 && st.st_uid == geteuid();
}

bool MakeExecutable(const std::string& APath) { return chmod(APath.c_str(), 0755) == 0; }

bool FileExists(const std::string& APath) {
  struct stat st{};
  return stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CheckOwnFolder(const std::string& APath) {
  struct stat st {};
  if (lstat(APath.c_str(), &st) != 0) return;  // missing: nothing in it to trust or distrust
  if (S_ISLNK(st.st_mode)) Refuse("folder", APath, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) Refuse("folder", APath, "it is not a folder");
  if (st.st_uid != geteuid()) Refuse("folder", APath, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    Refuse("folder", APath, "other users may write into it (mode " + OctalMode(st.st_mode) + ")");
}

int OpenPrivateFile(const std::string& APath) {
  // O_NONBLOCK: a planted FIFO or device must not hang the open; a plain file ignores it.
  const int fd = open(APath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) Refuse("file", APath, "it is a symbolic link");
    return -1;
  }
  struct stat st {};
  std::string reason;
  if (fstat(fd, &st) != 0) reason = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) reason = "it is not a plain file";
  else if (st.st_uid != geteuid()) reason = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (reason.empty()) return fd;
  close(fd);
  Refuse("file", APath, reason);
}

void CreatePrivateFile(const std::string& APath) {
  const int fd = OpenPrivateFile(APath);
  if (fd >= 0) close(fd);  // a failure is reported by the later open, with the system's message
}

void MoveFile(const std::string& AFrom, const std::string& ATo) {
  if (rename(AFrom.c_str(), ATo.c_str()) == 0) return;
  if (errno != EXDEV) throw std::system_error(errno, std::generic_category(), "rename " + AFrom);
  CopyPrivateFile(AFrom, ATo);
  RemoveFile(AFrom);
}

void CopyPrivateFile(const std::string& AFrom, const std::string& ATo) {
  std::error_code ec;
  std::filesystem::copy_file(AFrom, ATo, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw std::system_error(ec, "copy " + AFrom + " to " + ATo);
  std::filesystem::permissions(ATo, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
}

bool ReadWholeFile(const std::string& APath, std::string& ABytes, size_t AMaxBytes) {
  const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ABytes.clear();
  char buf[65536];
  while (ABytes.size() < AMaxBytes) {
    const ssize_t n = read(fd, buf, std::min(sizeof buf, AMaxBytes - ABytes.size()));
    if (n > 0) {
      ABytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      close(fd);  // a folder (EISDIR), a failing disk
      return false;
    }
  }
  close(fd);
  return true;
}

bool ReplaceFile(const std::string& APath, const std::string& ABytes) {
  if (IsSpecialEntry(APath)) return false;
  static std::atomic<unsigned> counter{0};
  const auto slash = APath.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : APath.substr(0, slash);
  const std::string base = slash == std::string::npos ? APath : APath.substr(slash + 1);
  int fd = -1;
  std::string temp;
  do {  // a name of our own in the same folder, so that the rename stays on one file system
    temp = dir + "/." + base + "." + std::to_string(getpid()) + "." +
           std::to_string(counter++) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);  // the umask applies
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < ABytes.size();) {
    const ssize_t n = write(fd, ABytes.data() + done, ABytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) ok = false;
  }
  // On disk before the name moves: a crash leaves the old answer or the new one, not an empty file.
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  // Checked again at the last moment: a device node renamed over is gone
  // for the whole machine.
  ok = ok && !IsSpecialEntry(APath) && rename(temp.c_str(), APath.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool RemoveFile(const std::string& APath) {
  struct stat st {};
  if (lstat(APath.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  return unlink(APath.c_str()) == 0 || errno == ENOENT;
}

bool IsSpecialEntry(const std::string& APath) {
  struct stat st {};
  if (lstat(APath.c_str(), &st) != 0) return false;  // nothing there (yet)
  if (S_ISLNK(st.st_mode) && stat(APath.c_str(), &st) != 0) return false;  // a dangling link is replaced
  return !S_ISREG(st.st_mode);
}

bool ReadNamedFile(const std::string& APath, std::string& ABytes, size_t AMaxBytes, int AWaitMs) {
  // O_NONBLOCK: a FIFO without a writer (or a device) must not hang the open.
  const int fd = open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    close(fd);
    return ReadWholeFile(APath, ABytes, AMaxBytes);
  }
  ABytes.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitMs);
  char buf[65536];
  bool ok = false;
  while (ABytes.size() < AMaxBytes) {
    const ssize_t n = read(fd, buf, std::min(sizeof buf, AMaxBytes - ABytes.size()));
    if (n > 0) {
      ABytes.append(buf, static_cast<size_t>(n));
      continue;
    }
    // A FIFO whose writer has been and gone reads 0: that is its end. One
    // that never had a writer reads 0 as well; it is waited for (poll does
    // not report it as hung up) until the deadline.
    if (n == 0 && (!ABytes.empty() || !S_ISFIFO(st.st_mode))) {
      ok = true;
      break;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || CancelRaised()) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {CancelFd(), POLLIN, 0}};
    const int r = poll(fds, CancelFd() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
      ok = !ABytes.empty();  // the writer left
      break;
    }
  }
  if (ABytes.size() >= AMaxBytes) ok = true;  // the caller refuses what is too long
  close(fd);
  return ok;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::string CreateTempFile(const std::string& ATemplate, const std::string& ABytes) {
  std::string name = ATemplate;
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create a file " + ATemplate);
  size_t done = 0;
  int err = 0;
  while (done < ABytes.size() && err == 0) {
    const ssize_t n = write(fd, ABytes.data() + done, ABytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) err = errno;
    else if (n == 0) err = EIO;
  }
  if (err == 0 && !ABytes.empty() && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    unlink(name.c_str());
    throw std::system_error(err, std::generic_category(), "write " + name);
  }
  return name;
}

bool PublishLink(const std::string& ATarget, const std::string& ALink, std::string& AWhy) {
  struct stat st {};
  if (lstat(ALink.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      AWhy = ALink + " exists and is not a link: left alone";
      return false;
    }
    unlink(ALink.c_str());
  }
  if (symlink(ATarget.c_str(), ALink.c_str()) != 0) {
    AWhy = "Can't make the link " + ALink + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void RemoveLinkTo(const std::string& ALink, const std::string& ATarget) {
  char target[4096];
  const ssize_t len = readlink(ALink.c_str(), target, sizeof target - 1);
  if (len > 0 && std::string(target, static_cast<size_t>(len)) == ATarget) unlink(ALink.c_str());
}

bool FolderWritable(const std::string& APath) { return access(APath.c_str(), W_OK) == 0; }

}  // namespace tavrix::platform

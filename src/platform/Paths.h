// Where the hub keeps its files on this system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrix::platform {

// $XDG_DATA_HOME (default ~/.local/share) + "/ORVANE/Tavrix"; folders are
// created 0700 when ACreate. A folder that cannot be created is not reported
// here: opening a file in it fails later with the system's message. With
// ACreate, "ORVANE" and "Tavrix" must be this user's own folders
// (CheckOwnFolder), else std::runtime_error: the database and the lock
// beside it are never kept where another user can reach them.
std::string DataDir(bool ACreate);
// $XDG_DATA_HOME itself (default ~/.local/share), where per-user files of
// other programs (the session bus's activation files) live.
std::string DataHome();
// $XDG_CACHE_HOME (default ~/.cache) + "/ORVANE/Tavrix", same rules.
std::string CacheDir(bool ACreate);
// The folder of the running executable.
std::string ExeDir();
// The full path of the running executable (empty when the system hides it).
std::string ExePath();
// True when APath (not followed when a symbolic link) belongs to this user.
bool OwnedByMe(const std::string& APath);
// Makes a file executable by its owner, readable and executable by all (0755).
// False (errno set) when refused.
bool MakeExecutable(const std::string& APath);

// Throws std::runtime_error, naming APath and the reason, unless APath is a
// folder itself (not a symbolic link), owned by this user and writable by
// no one else. A missing folder passes: there is nothing in it to trust.
void CheckOwnFolder(const std::string& APath);

bool FileExists(const std::string& APath);
// Opens APath read-write, creating it readable by its owner only, without
// following a symbolic link. -1 (errno set) when the system refuses; throws
// std::runtime_error, naming the path and the reason, when the entry is a
// symbolic link, not a plain file, or another user's.
int OpenPrivateFile(const std::string& APath);
// Creates an empty file readable by its owner only, when none exists; an
// existing one must pass the checks of OpenPrivateFile.
void CreatePrivateFile(const std::string& APath);
// Moves a file, across file systems too. Throws std::system_error.
void MoveFile(const std::string& AFrom, const std::string& ATo);
// Copies a file to a new file readable by its owner only, replacing it.
// Throws std::system_error.
void CopyPrivateFile(const std::string& AFrom, const std::string& ATo);
// The whole content of a file. False when it cannot be opened or read (a
// folder, no permission, an I/O error).
// At most AMaxBytes are read: a caller that must refuse a large file sets
// its limit + 1 and need not hold the whole file.
bool ReadWholeFile(const std::string& APath, std::string& ABytes, size_t AMaxBytes = SIZE_MAX);
// As ReadWholeFile, for a file a caller names, which may be a FIFO or a
// device: the open never blocks, and data that does not come within
// AWaitMs (or a raised cancel request) ends the read with false. A plain
// file is read as by ReadWholeFile.
bool ReadNamedFile(const std::string& APath, std::string& ABytes, size_t AMaxBytes, int AWaitMs);
// True when APath exists and is not a plain file (a device, a FIFO, a
// socket, a folder), also behind a symbolic link: such an entry is never
// removed or replaced by a file the hub writes.
bool IsSpecialEntry(const std::string& APath);
// Writes ABytes to a new file in the folder of APath and renames it over
// APath: a reader sees the old file or the whole new one, never a part.
// False (and no file left behind) when that fails, or when APath names an
// entry that is not a plain file (IsSpecialEntry): a device or FIFO is never
// replaced.
bool ReplaceFile(const std::string& APath, const std::string& ABytes);
// Removes a file; a missing file is no error. Returns false on failure, and
// for an entry that is not a plain file or a symbolic link, which stays.
bool RemoveFile(const std::string& APath);

// The user's temporary folder: $TMPDIR, else /tmp.
std::string TempDir();
// Creates a new file from ATemplate (a path ending in "XXXXXX", replaced by
// a unique part), readable by its owner only, holding ABytes written to
// disk; its name. Throws std::system_error (no file is left then).
std::string CreateTempFile(const std::string& ATemplate, const std::string& ABytes = "");

// Publishes ATarget under the name ALink (a symbolic link). A link already
// there (one a program that died left behind) is replaced; an entry that is
// not a link is left alone. False, with the reason in AWhy, when no link was
// made.
bool PublishLink(const std::string& ATarget, const std::string& ALink, std::string& AWhy);
// Removes ALink when it still points at ATarget (another program may have
// published its own there meanwhile).
void RemoveLinkTo(const std::string& ALink, const std::string& ATarget);
// True when this process may create entries in the folder APath.
bool FolderWritable(const std::string& APath);

}  // namespace tavrix::platform

// Where the hub keeps its files on this system.
#pragma once

#include <string>

namespace tavrix::platform {

// $XDG_DATA_HOME (default ~/.local/share) + "/ORVANE/Tavrix"; folders are
// created 0700 when ACreate. A folder that cannot be created is not reported
// here: opening a file in it fails later with the system's message.
std::string DataDir(bool ACreate);
// $XDG_CACHE_HOME (default ~/.cache) + "/ORVANE/Tavrix", same rules.
std::string CacheDir(bool ACreate);
// The folder of the running executable.
std::string ExeDir();

bool FileExists(const std::string& APath);
// Creates an empty file readable by its owner only, when none exists.
void CreatePrivateFile(const std::string& APath);
// Moves a file, across file systems too. Throws std::system_error.
void MoveFile(const std::string& AFrom, const std::string& ATo);
// Copies a file to a new file readable by its owner only, replacing it.
// Throws std::system_error.
void CopyPrivateFile(const std::string& AFrom, const std::string& ATo);
// The whole content of a file. False when it cannot be opened or read (a
// folder, no permission, an I/O error).
bool ReadWholeFile(const std::string& APath, std::string& ABytes);
// Writes ABytes to a new file in the folder of APath and renames it over
// APath: a reader sees the old file or the whole new one, never a part.
// False (and no file left behind) when that fails.
bool ReplaceFile(const std::string& APath, const std::string& ABytes);
// Removes a file; a missing file is no error. Returns false on failure.
bool RemoveFile(const std::string& APath);

}  // namespace tavrix::platform

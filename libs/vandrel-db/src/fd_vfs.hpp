#pragma once
// A SQLite VFS, "vandrel-fd", that opens the main database named
// "vandrel-fd-N" as the open descriptor N (which the caller owns and syncs)
// and hands every other file (SQLite's temporary sort files) to the default
// VFS. One connection uses the file and nothing else knows it: no locks.

#include <string>

namespace vandrel::db::detail {

inline constexpr const char* kVfsName = "vandrel-fd";

// Registers the VFS once; SQLITE_OK or SQLite's error code.
int register_fd_vfs();
// The name that opens descriptor `fd` through the VFS.
std::string fd_database_name(int fd);

}  // namespace vandrel::db::detail

/*
 * A SQLite VFS that treats a main-database name made of the prefix and a number as an already-open
 * descriptor and works on it with positioned reads and writes, fstat and ftruncate. Close, sync
 * and every lock call do nothing, because the caller owns and syncs the descriptor. The VFS is a
 * copy of SQLite's default VFS with four entry points replaced, and any file that is not such a
 * main database goes to that default. register_fd_vfs must succeed before a name from
 * fd_database_name is opened with kVfsName.
 */
#include "fd_vfs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>

#include <fmt/format.h>
#include <sqlite3.h>

#include "vandrel/dat/io/write_all.hpp"

namespace vandrel::db::detail {
namespace {
constexpr std::string_view kFilePrefix = "vandrel-fd-";

// base must stay the first member: SQLite passes a pointer to the sqlite3_file, and the methods
// below cast it back to FdFile.
struct FdFile {
  sqlite3_file base;
  int fd;
};

int fd_close(sqlite3_file*) { return SQLITE_OK; }  // the caller owns the descriptor

// Short reads are retried, and EINTR restarts the read. At end of file the missing bytes are
// zeroed and SQLITE_IOERR_SHORT_READ is returned, which SQLite takes as "the file ends here". A
// first read of 100 bytes from a new, empty file therefore returns all zeros, and SQLite treats
// the database as empty.
int fd_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int fd = reinterpret_cast<FdFile*>(file)->fd;
  auto* out = static_cast<char*>(buffer);
  int done = 0;
  while (done < amount) {
    const ssize_t n = ::pread(fd, out + done, static_cast<std::size_t>(amount - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SQLITE_IOERR_READ;
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  if (done == amount) return SQLITE_OK;
  std::memset(out + done, 0, static_cast<std::size_t>(amount - done));
  return SQLITE_IOERR_SHORT_READ;
}

int fd_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  const int fd = reinterpret_cast<FdFile*>(file)->fd;
  const auto bytes = std::span(static_cast<const std::byte*>(buffer), static_cast<std::size_t>(amount));
  auto written = dat::write_all_at(fd, bytes, static_cast<std::uint64_t>(offset));
  if (written) return SQLITE_OK;
  // ENOSPC is mapped to SQLITE_FULL so that SQLite reports a full disk rather than a general write
  // error.
  return written.error().code() == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int fd_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return ::ftruncate(reinterpret_cast<FdFile*>(file)->fd, size) == 0 ? SQLITE_OK
                                                                      : SQLITE_IOERR_TRUNCATE;
}

int fd_sync(sqlite3_file*, int) { return SQLITE_OK; }  // the caller syncs the finished file

int fd_file_size(sqlite3_file* file, sqlite3_int64* size) {
  struct stat st {};
  if (::fstat(reinterpret_cast<FdFile*>(file)->fd, &st) != 0) return SQLITE_IOERR_FSTAT;
  *size = st.st_size;
  return SQLITE_OK;
}

// One connection uses the file, and nothing else knows it: no locks needed.
int fd_lock(sqlite3_file*, int) { return SQLITE_OK; }
int fd_check_reserved(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int fd_file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
// SQLite is told the sector size is 4096 and gets no device characteristics, so it assumes no
// atomic-write guarantees.
int fd_sector_size(sqlite3_file*) { return 4096; }
int fd_device_characteristics(sqlite3_file*) { return 0; }

// Version 1 leaves the shared-memory and memory-map entries null. fd_lock fills both the xLock and
// the xUnlock slots.
const sqlite3_io_methods kFdMethods = {
    1,           fd_close, fd_read,       fd_write,
    fd_truncate, fd_sync,  fd_file_size,  fd_lock,
    fd_lock,     fd_check_reserved, fd_file_control, fd_sector_size,
    fd_device_characteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A copy of the default VFS. pAppData holds the original, which base_vfs returns for delegation.
sqlite3_vfs g_vfs;

sqlite3_vfs* base_vfs() { return static_cast<sqlite3_vfs*>(g_vfs.pAppData); }

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const std::string_view text = name ? std::string_view(name) : std::string_view();
  // Only a main-database open of a prefixed name is taken over. Temporary files and any other file
  // go through the default VFS unchanged.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || !text.starts_with(kFilePrefix)) {
    return base_vfs()->xOpen(base_vfs(), name, file, flags, out_flags);
  }
  int fd = -1;
  const auto digits = text.substr(kFilePrefix.size());
  // The whole rest of the name must be a non-negative integer. "vandrel-fd-7x", "vandrel-fd-" and
  // "vandrel-fd--1" all give SQLITE_CANTOPEN.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (ec != std::errc() || end != digits.data() + digits.size() || fd < 0) return SQLITE_CANTOPEN;
  auto* fd_file = reinterpret_cast<FdFile*>(file);
  fd_file->base.pMethods = &kFdMethods;
  fd_file->fd = fd;
  if (out_flags) *out_flags = flags;
  return SQLITE_OK;
}

// No file beside the database exists or is removed.
int vfs_delete(sqlite3_vfs*, const char* name, int sync) {
  if (std::string_view(name).starts_with(kFilePrefix)) return SQLITE_OK;
  return base_vfs()->xDelete(base_vfs(), name, sync);
}
// Any prefixed name is reported as absent. SQLite therefore finds no journal or log to apply
// beside the database.
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (std::string_view(name).starts_with(kFilePrefix)) {
    *result = 0;
    return SQLITE_OK;
  }
  return base_vfs()->xAccess(base_vfs(), name, flags, result);
}
// Prefixed names are returned unchanged, so every name SQLite builds from the database name also
// keeps the prefix.
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (std::string_view(name).starts_with(kFilePrefix)) {
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
  }
  return base_vfs()->xFullPathname(base_vfs(), name, size, out);
}

}  // namespace

// The first call does the work and later calls return the stored result, including a failure,
// without retrying.
int register_fd_vfs() {
  static std::once_flag once;
  static int result = SQLITE_OK;
  std::call_once(once, [] {
    if ((result = sqlite3_initialize()) != SQLITE_OK) return;
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base) {
      result = SQLITE_ERROR;
      return;
    }
    g_vfs = *base;
    // The version is capped at 2, so SQLite does not call the version-3 system-call entries copied
    // from the default VFS. The other copied methods, such as randomness, sleep and time, stay the
    // default's.
    g_vfs.iVersion = std::min(base->iVersion, 2);
    g_vfs.szOsFile = std::max<int>(base->szOsFile, sizeof(FdFile));
    g_vfs.pNext = nullptr;
    g_vfs.zName = kVfsName;
    g_vfs.pAppData = base;
    g_vfs.xOpen = vfs_open;
    g_vfs.xDelete = vfs_delete;
    g_vfs.xAccess = vfs_access;
    g_vfs.xFullPathname = vfs_full_pathname;
    // A second argument of 0 registers the VFS without making it the default. It is used only when
    // named in sqlite3_open_v2.
    result = sqlite3_vfs_register(&g_vfs, 0);
  });
  return result;
}

std::string fd_database_name(int fd) { return fmt::format("{}{}", kFilePrefix, fd); }

}  // namespace vandrel::db::detail

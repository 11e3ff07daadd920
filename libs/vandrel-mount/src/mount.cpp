#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>

#include "vandrel/mount/mount.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "tree.hpp"

namespace vandrel::mount {

struct Mount::State {
  std::unique_ptr<Tree> tree;
  struct fuse* fuse = nullptr;
  std::mutex mutex;  // guards mounted
  bool mounted = false;
  struct timespec time{};  // of the archive file, shown on every node
  uid_t uid = 0;
  gid_t gid = 0;
};

namespace {

// Everything the file system shows stays as it is while mounted.
constexpr double kTimeout = 86400.0;

Mount::State& state() {
  return *static_cast<Mount::State*>(fuse_get_context()->private_data);
}

void fill_common(struct stat* st, const Mount::State& s) {
  st->st_uid = s.uid;
  st->st_gid = s.gid;
  st->st_atim = st->st_mtim = st->st_ctim = s.time;
}

void* on_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  // Listings carry the type of each name and nothing more: with READDIRPLUS
  // the kernel would have every file of a directory looked up one by one.
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  cfg->kernel_cache = 1;
  cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = kTimeout;
  cfg->nullpath_ok = 1;
  return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
  Mount::State& s = state();
  std::memset(st, 0, sizeof *st);
  fill_common(st, s);
  if (path == nullptr) return -ENOENT;
  const auto node = s.tree->resolve(path);
  if (!node) return -ENOENT;
  if (node->dir != nullptr) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2 + node->dir->dirs.size();
    return 0;
  }
  if (node->link) {
    st->st_mode = S_IFLNK | 0777;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(s.tree->link_target(node->file).size());
    return 0;
  }
  const auto size = s.tree->size_of(node->file);
  if (!size) return -EIO;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(*size);
  st->st_blocks = static_cast<blkcnt_t>((*size + 511) / 512);
  return 0;
}

int on_readlink(const char* path, char* buf, size_t size) {
  Mount::State& s = state();
  const auto node = s.tree->resolve(path);
  if (!node) return -ENOENT;
  if (!node->link) return -EINVAL;
  if (size == 0) return -EINVAL;
  const std::string target = s.tree->link_target(node->file);
  const size_t n = std::min(size - 1, target.size());
  std::memcpy(buf, target.data(), n);
  buf[n] = '\0';
  return 0;
}

int on_opendir(const char* path, struct fuse_file_info* fi) {
  const auto node = state().tree->resolve(path);
  if (!node) return -ENOENT;
  if (node->dir == nullptr) return -ENOTDIR;
  fi->fh = reinterpret_cast<std::uint64_t>(node->dir);
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  return 0;
}

// Positions: "." is 0, ".." 1, the directory's names from 2 on; each name
// is handed over with the position of the next, so that a listing of a
// million names is served request by request from where the last stopped.
int on_readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset,
               struct fuse_file_info* fi, enum fuse_readdir_flags) {
  const Dir* dir = reinterpret_cast<const Dir*>(fi->fh);
  if (dir == nullptr) return -EBADF;
  if (offset < 0) return -EINVAL;
  struct stat st {};
  st.st_mode = S_IFDIR;
  if (offset < 1 && filler(buf, ".", &st, 1, fuse_fill_dir_flags{}) != 0) return 0;
  if (offset < 2 && filler(buf, "..", &st, 2, fuse_fill_dir_flags{}) != 0) return 0;
  const std::uint64_t start = static_cast<std::uint64_t>(offset < 2 ? 2 : offset) - 2;
  std::string name;
  state().tree->list(*dir, start, [&](std::string_view text, mode_t mode, std::uint64_t at) {
    name.assign(text);
    st.st_mode = mode;
    return filler(buf, name.c_str(), &st, static_cast<off_t>(at + 3), fuse_fill_dir_flags{}) == 0;
  });
  return 0;
}

int on_releasedir(const char*, struct fuse_file_info*) { return 0; }

int on_open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  Mount::State& s = state();
  const auto node = s.tree->resolve(path);
  if (!node) return -ENOENT;
  if (node->dir != nullptr) return -EISDIR;
  if (node->link) return -ELOOP;
  auto content = s.tree->content_of(node->file);
  if (!content) return -EIO;
  fi->fh = reinterpret_cast<std::uint64_t>(new Content(std::move(*content)));
  fi->keep_cache = 1;
  return 0;
}

int on_read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  const Content& content = *reinterpret_cast<Content*>(fi->fh);
  if (offset < 0) return -EINVAL;
  const auto total = content->size();
  if (static_cast<std::uint64_t>(offset) >= total) return 0;
  const size_t n = std::min<std::uint64_t>(size, total - static_cast<std::uint64_t>(offset));
  std::memcpy(buf, content->data() + offset, n);
  return static_cast<int>(n);
}

int on_release(const char*, struct fuse_file_info* fi) {
  delete reinterpret_cast<Content*>(fi->fh);
  fi->fh = 0;
  return 0;
}

int on_statfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_namemax = 255;
  st->f_flag = ST_RDONLY;
  return 0;
}

struct fuse_operations operations() {
  struct fuse_operations ops {};
  ops.init = on_init;
  ops.getattr = on_getattr;
  ops.readlink = on_readlink;
  ops.opendir = on_opendir;
  ops.readdir = on_readdir;
  ops.releasedir = on_releasedir;
  ops.open = on_open;
  ops.read = on_read;
  ops.release = on_release;
  ops.statfs = on_statfs;
  return ops;
}

}  // namespace

Mount::Mount(std::unique_ptr<State> state) : state_(std::move(state)) {}

Mount::~Mount() {
  stop();
  if (state_->fuse != nullptr) fuse_destroy(state_->fuse);
}

dat::DatResult<std::unique_ptr<Mount>> Mount::create(const dat::Archive& archive,
                                                     const std::filesystem::path& mountpoint,
                                                     MountOptions options) {
  struct stat point {};
  if (::stat(mountpoint.c_str(), &point) != 0) {
    return std::unexpected(dat::DatError::path_error(mountpoint, dat::IoError::from_errno(errno)));
  }
  if (!S_ISDIR(point.st_mode)) {
    return std::unexpected(
        dat::DatError::output(fmt::format("Cannot mount on {}: not a directory", mountpoint.string())));
  }
  auto tree = Tree::build(archive, options);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto state = std::make_unique<State>();
  state->tree = std::move(*tree);
  struct stat file {};
  if (::stat(archive.path().c_str(), &file) == 0) state->time = file.st_mtim;
  state->uid = ::getuid();
  state->gid = ::getgid();

  // The archive's path names the file system in the mount table; a comma
  // would end the option.
  std::error_code error;
  std::string source = std::filesystem::absolute(archive.path(), error).string();
  for (char& c : source) {
    if (c == ',') c = '_';
  }
  const std::string fsname = "fsname=" + source;
  const char* argv[] = {"dravik", "-o", "ro,default_permissions,subtype=dravik", "-o",
                        fsname.c_str()};
  struct fuse_args args = FUSE_ARGS_INIT(5, const_cast<char**>(argv));
  const struct fuse_operations ops = operations();
  state->fuse = fuse_new(&args, &ops, sizeof ops, state.get());
  fuse_opt_free_args(&args);
  if (state->fuse == nullptr) {
    return std::unexpected(dat::DatError::output("Could not set up the FUSE file system"));
  }
  if (fuse_mount(state->fuse, mountpoint.c_str()) != 0) {
    fuse_destroy(state->fuse);
    state->fuse = nullptr;
    return std::unexpected(dat::DatError::output(
        fmt::format("Could not mount on {} (is /dev/fuse there, and the directory free?)",
                    mountpoint.string())));
  }
  state->mounted = true;
  return std::unique_ptr<Mount>(new Mount(std::move(state)));
}

dat::DatResult<void> Mount::run() {
  struct fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, 16);
  const int result = fuse_loop_mt(state_->fuse, config);
  fuse_loop_cfg_destroy(config);
  stop();
  if (result != 0 && result != SIGINT && result != SIGTERM) {
    return std::unexpected(dat::DatError::output(
        fmt::format("The file system stopped: {}", std::strerror(result < 0 ? -result : result))));
  }
  return {};
}

void Mount::stop() {
  std::lock_guard lock(state_->mutex);
  if (!state_->mounted) return;
  state_->mounted = false;
  fuse_exit(state_->fuse);
  fuse_unmount(state_->fuse);
}

}  // namespace vandrel::mount

// Serves an ArchiveView through the FUSE low-level interface. create() checks the mount point,
// turns the options into a MountPolicy, opens the view, builds a session whose handlers all reach
// one shared Mount::State through the request's user data, and mounts it. run() drives the
// multi-threaded loop, where each handler takes an inode number as a view node, answers from the
// view and maps failures to errno values. An open file lives as a raw OpenFile pointer in the
// kernel's file handle from open to release. stop() and the destructor end the loop and unmount
// under a mutex, so whichever comes first unmounts and the other does nothing.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse3/fuse_lowlevel.h>

#include "vandrel/mount/mount.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "mount_point.hpp"
#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::mount {

// Shared by every handler on every loop thread; session, view, policy and time are written only in
// create(), kernel_opendir once in on_init, and mounted under the mutex in stop().
struct Mount::State {
  std::unique_ptr<ArchiveView> view;
  struct fuse_session* session = nullptr;
  std::mutex mutex;  // guards mounted
  bool mounted = false;
  // Stays zero, the epoch, when there is no archive or the first archive's file cannot be stat'ed.
  struct timespec time{};  // of the archive file, shown on every node
  MountPolicy policy;
  // Whether the kernel opens directories by itself, keeping their listings.
  bool kernel_opendir = false;
};

namespace {

// Everything the file system shows stays as it is while mounted.
constexpr double kTimeout = 86400.0;

// The user data is the State pointer given to fuse_session_new in create(), which the Mount owns
// for as long as the session exists.
Mount::State& state(fuse_req_t req) { return *static_cast<Mount::State*>(fuse_req_userdata(req)); }

// The node an inode number names, if it names one.
std::optional<NodeId> node_of(const Mount::State& s, fuse_ino_t ino) {
  // Inode numbers are node numbers one to one, and the view's root is 1, the number FUSE uses for
  // the root, so no table maps between them.
  if (!s.view->valid(ino)) return std::nullopt;
  return ino;
}

// The node of `ino`, or none after replying ENOENT to the request.
std::optional<NodeId> node_or_reply(fuse_req_t req, const Mount::State& s, fuse_ino_t ino) {
  auto node = node_of(s, ino);
  // A caller that gets none must return without replying, since each request takes exactly one
  // reply.
  if (!node) fuse_reply_err(req, ENOENT);
  return node;
}

// A node's attributes; a regular file's size may need its content (EIO when
// it cannot be had).
void attr_from(const Mount::State& s, NodeId node, const Attributes& attributes, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_ino = node;
  st->st_uid = s.policy.uid;
  st->st_gid = s.policy.gid;
  st->st_atim = st->st_mtim = st->st_ctim = s.time;
  st->st_size = static_cast<off_t>(attributes.size);
  st->st_nlink = 1;
  switch (attributes.type) {
    case NodeType::Directory:
      // No write bit is ever set, so umask only clears read and search bits: umask=022 keeps 0555,
      // umask=077 gives 0500.
      st->st_mode = S_IFDIR | (0555 & ~s.policy.umask);
      // Counts the directory's own entry, its "." and each subdirectory's "..": 3 subdirectories
      // give 5.
      st->st_nlink = 2 + attributes.subdirectories;
      st->st_size = 0;
      break;
    case NodeType::Link:
      // A link shows 0777 whatever the umask, as access through a link is checked on its target.
      st->st_mode = S_IFLNK | 0777;
      break;
    case NodeType::File:
      st->st_mode = S_IFREG | (0444 & ~s.policy.umask);
      // 512-byte blocks rounded up: a 1000-byte file shows (1000 + 511) / 512 = 2.
      st->st_blocks = static_cast<blkcnt_t>((attributes.size + 511) / 512);
      break;
  }
}

int fill_attr(Mount::State& s, NodeId node, struct stat* st) {
  // Any failure, including one from generating content only to learn its size, becomes EIO; the
  // view names the cause to its notice.
  const auto attributes = s.view->attributes(node);
  if (!attributes) return EIO;
  attr_from(s, node, *attributes, st);
  return 0;
}

mode_t mode_of(NodeType type) {
  return type == NodeType::Directory ? S_IFDIR : type == NodeType::Link ? S_IFLNK : S_IFREG;
}

void on_init(void* data, struct fuse_conn_info* conn) {
  // Listings carry the attributes that cost no read (readdirplus), so that
  // walking the tree or `ls -l` looks nothing up; other files are named
  // only, as their sizes may take reading them.
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  // Without the adaptive mode the kernel asks with readdirplus for every listing instead of
  // choosing per directory.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // Link targets never change while mounted, so the kernel may keep each after one readlink.
  if (conn->capable & FUSE_CAP_CACHE_SYMLINKS) conn->want |= FUSE_CAP_CACHE_SYMLINKS;
  // Read by on_opendir, which answers ENOSYS only where the kernel takes that as "open directories
  // yourself".
  static_cast<Mount::State*>(data)->kernel_opendir = (conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Mount::State& s = state(req);
  struct fuse_entry_param e {};
  // Set before the lookup so that the negative reply below is cached as long as a found entry.
  e.attr_timeout = e.entry_timeout = kTimeout;
  const auto dir = node_or_reply(req, s, parent);
  if (!dir) return;
  const auto node = s.view->lookup(*dir, name);
  if (!node) {
    // A name that is not there stays away: ino 0 is a lasting "no such name".
    fuse_reply_entry(req, &e);
    return;
  }
  // A name that exists but whose size cannot be had is EIO, not a missing name.
  if (const int error = fill_attr(s, *node, &e.attr); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  e.ino = *node;
  fuse_reply_entry(req, &e);
}

// Nodes are fixed numbers with no per-inode state, so a forget needs no more than its empty reply.
void on_forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }
void on_forget_multi(fuse_req_t req, size_t, struct fuse_forget_data*) { fuse_reply_none(req); }

void on_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
  Mount::State& s = state(req);
  const auto node = node_or_reply(req, s, ino);
  if (!node) return;
  struct stat st {};
  if (const int error = fill_attr(s, *node, &st); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_attr(req, &st, kTimeout);
}

void on_readlink(fuse_req_t req, fuse_ino_t ino) {
  Mount::State& s = state(req);
  const auto node = node_or_reply(req, s, ino);
  if (!node) return;
  // EINVAL is what readlink(2) gives for a node that is not a link.
  if (s.view->type(*node) != NodeType::Link) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  fuse_reply_readlink(req, s.view->link_target(*node).c_str());
}

// Opening a directory needs nothing here: where the kernel can, it opens
// directories by itself from then on (ENOSYS says so), which spares two
// requests a directory and keeps every listing cached.
void on_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  Mount::State& s = state(req);
  const auto node = node_or_reply(req, s, ino);
  if (!node) return;
  if (s.view->type(*node) != NodeType::Directory) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  if (s.kernel_opendir) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  // Without kernel-side opens, the kernel may still keep this directory's listing across opens.
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

// Positions: "." is 0, ".." 1, the directory's children from 2 on; each name
// is handed over with the position of the next, so that a listing of a
// million names is served request by request from where the last stopped.
void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
  Mount::State& s = state(req);
  const auto dir = node_of(s, ino);
  // A stale or made-up number is ENOENT; a file or link is ENOTDIR.
  if (!dir || s.view->type(*dir) != NodeType::Directory) {
    fuse_reply_err(req, dir ? ENOTDIR : ENOENT);
    return;
  }
  if (offset < 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  // The reply is built in a buffer the size the kernel asked for; names that do not fit are left
  // for the next request, which starts at the last next-position handed over.
  std::vector<char> buf(size);
  std::size_t used = 0;
  std::string name;
  // False once the buffer is full.
  const auto add = [&](const char* text, std::optional<NodeId> node, std::uint64_t ino_shown,
                       mode_t mode, off_t next) {
    std::size_t need = 0;
    if (plus) {
      struct fuse_entry_param e {};
      e.attr.st_ino = ino_shown;
      e.attr.st_mode = mode;
      // Names come with their attributes where those cost no read, to be
      // looked up no more.
      if (const auto attributes = node ? s.view->listed_attributes(*node) : std::nullopt) {
        attr_from(s, *node, *attributes, &e.attr);
        e.ino = *node;
        e.attr_timeout = e.entry_timeout = kTimeout;
      }
      need = fuse_add_direntry_plus(req, buf.data() + used, size - used, text, &e, next);
    } else {
      struct stat st {};
      st.st_ino = ino_shown;
      st.st_mode = mode;
      need = fuse_add_direntry(req, buf.data() + used, size - used, text, &st, next);
    }
    // The add functions return the room an entry needs and write nothing when it exceeds what is
    // left, so a larger value means stop without counting it.
    if (need > size - used) return false;
    used += need;
    return true;
  };
  bool room = true;
  // "." carries next position 1 and ".." 2, so a request at offset 1 resumes at ".." and one at 2
  // at the first child.
  if (offset < 1) room = add(".", std::nullopt, ino, S_IFDIR, 1);
  if (room && offset < 2) room = add("..", std::nullopt, s.view->parent(*dir), S_IFDIR, 2);
  if (room) {
    // Offsets 0 to 2 all start the children at 0; offset 5 starts at child 3.
    const std::uint64_t start = static_cast<std::uint64_t>(offset < 2 ? 2 : offset) - 2;
    s.view->list(*dir, start, [&](std::string_view text, NodeId child, NodeType type, std::uint64_t at) {
      // Copied because the view's string_view need not end in a null character.
      name.assign(text);
      // A child at list position at has position at + 2, so the next one's is at + 3: child 0
      // carries 3, and resuming at 3 gives start 1.
      return add(name.c_str(), child, child, mode_of(type), static_cast<off_t>(at + 3));
    });
  }
  // An empty reply, when nothing is left from the offset on, tells the kernel the listing is over.
  fuse_reply_buf(req, buf.data(), used);
}

void on_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
  readdir(req, ino, size, offset, false);
}

void on_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                    struct fuse_file_info*) {
  readdir(req, ino, size, offset, true);
}

void on_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  Mount::State& s = state(req);
  const auto node = node_or_reply(req, s, ino);
  if (!node) return;
  // Any write access is refused, as nothing here can be changed.
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  if (const NodeType type = s.view->type(*node); type != NodeType::File) {
    // ELOOP is what open(2) gives for a symbolic link it does not follow.
    fuse_reply_err(req, type == NodeType::Directory ? EISDIR : ELOOP);
    return;
  }
  auto file = s.view->open_file(*node);
  if (!file) {
    fuse_reply_err(req, EIO);
    return;
  }
  // Ownership passes to the kernel's file handle; on_release deletes it.
  OpenFile* held = file->release();
  fi->fh = reinterpret_cast<std::uint64_t>(held);
  // Contents never change while mounted, so cached pages stay valid across opens.
  fi->keep_cache = 1;
  if (fuse_reply_open(req, fi) != 0) delete held;  // the opener went away
}

void on_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* fi) {
  OpenFile& file = *reinterpret_cast<OpenFile*>(fi->fh);
  if (offset < 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  // Capped at the file's size, so a large request on a small file allocates no more than the file;
  // the reply sends only the bytes read, fewer at the end.
  std::vector<std::byte> buffer(std::min<std::uint64_t>(size, file.size()));
  const auto got = file.read(static_cast<std::uint64_t>(offset), buffer);
  if (!got) {
    fuse_reply_err(req, EIO);
    return;
  }
  fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), *got);
}

void on_release(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  delete reinterpret_cast<OpenFile*>(fi->fh);
  fi->fh = 0;
  // A release is answered with error 0, its success.
  fuse_reply_err(req, 0);
}

// Reports no blocks or files, only block size, name limit and the read-only flag.
void on_statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = st.f_frsize = 4096;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

struct fuse_lowlevel_ops operations() {
  // Operations left unset, such as write or setattr, are answered ENOSYS by libfuse.
  struct fuse_lowlevel_ops ops {};
  ops.init = on_init;
  ops.lookup = on_lookup;
  ops.forget = on_forget;
  ops.forget_multi = on_forget_multi;
  ops.getattr = on_getattr;
  ops.readlink = on_readlink;
  ops.opendir = on_opendir;
  ops.readdir = on_readdir;
  ops.readdirplus = on_readdirplus;
  ops.open = on_open;
  ops.read = on_read;
  ops.release = on_release;
  ops.statfs = on_statfs;
  return ops;
}

}  // namespace

Mount::Mount(std::unique_ptr<State> state) : state_(std::move(state)) {}

Mount::~Mount() {
  // Unmounts first, if run() or an earlier stop() has not, and only then frees the session.
  stop();
  if (state_->session != nullptr) fuse_session_destroy(state_->session);
}

dat::DatResult<std::unique_ptr<Mount>> Mount::create(std::span<const dat::Archive* const> archives,
                                                     const std::filesystem::path& mountpoint,
                                                     MountOptions options) {
  // The mount point and options are checked before the view lists the archives.
  if (auto free = check_mount_point(mountpoint); !free) return std::unexpected(free.error());
  auto policy = mount_policy(options.fuse_options);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto view = ArchiveView::open(archives, std::move(options.view));
  if (!view) return std::unexpected(std::move(view.error()));
  auto state = std::make_unique<State>();
  state->view = std::move(*view);
  state->policy = std::move(*policy);
  struct stat file {};
  if (!archives.empty() && ::stat(archives.front()->path().c_str(), &file) == 0) state->time = file.st_mtim;
  // texts must outlive the session setup, as argv points into its strings.
  std::vector<std::string> texts = fuse_arguments(archives, state->policy);
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const struct fuse_lowlevel_ops ops = operations();
  // state.get() stays the same after the State moves into the Mount, as only the unique_ptr moves.
  state->session = fuse_session_new(&args, &ops, sizeof ops, state.get());
  fuse_opt_free_args(&args);
  if (state->session == nullptr) {
    return std::unexpected(dat::DatError::output(fmt::format(
        "Could not set up the FUSE file system with the options {}", dat::quote(state->policy.passed))));
  }
  // The session is freed here because no Mount exists yet whose destructor would do it.
  if (fuse_session_mount(state->session, mountpoint.c_str()) != 0) {
    fuse_session_destroy(state->session);
    state->session = nullptr;
    return std::unexpected(dat::DatError::output(
        fmt::format("Could not mount on {} (is /dev/fuse there, and are the options allowed?)",
                    dat::quote(mountpoint.string()))));
  }
  // Set only after mounting succeeds, so stop() unmounts only a mounted session.
  state->mounted = true;
  return std::unique_ptr<Mount>(new Mount(std::move(state)));
}

dat::DatResult<void> Mount::run() {
  struct fuse_loop_config* config = fuse_loop_cfg_create();
  // At most 16 threads answer at once, which the view allows from several threads.
  fuse_loop_cfg_set_max_threads(config, 16);
  const int result = fuse_session_loop_mt(state_->session, config);
  fuse_loop_cfg_destroy(config);
  // Unmounts when the loop ended other than by stop(); after stop() it does nothing.
  stop();
  // The loop returns the signal number when a signal ended it, an ordinary end; a negative result
  // is an errno, made positive for strerror.
  if (result != 0 && result != SIGINT && result != SIGTERM) {
    return std::unexpected(dat::DatError::output(
        fmt::format("The file system stopped: {}", std::strerror(result < 0 ? -result : result))));
  }
  return {};
}

void Mount::stop() {
  // Concurrent calls agree through the lock: only the first sees mounted true and unmounts.
  std::lock_guard lock(state_->mutex);
  if (!state_->mounted) return;
  state_->mounted = false;
  fuse_session_exit(state_->session);
  fuse_session_unmount(state_->session);
}

}  // namespace vandrel::mount

#pragma once
// Archives served as a read-only directory tree over FUSE: a thin adapter
// over ArchiveView (vandrel/mount/view.hpp), which describes the layout.
//
//   auto mount = vandrel::mount::Mount::create(archive, "/mnt/portal", {});
//   if (!mount) return mount.error().message();
//   (*mount)->run();  // until unmounted, or stop() from another thread

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/mount/view.hpp"

namespace vandrel::mount {

struct MountOptions {
  // What is served and how (namespace, cache bound, notices); a file that
  // cannot be read reads as EIO.
  ViewOptions view;
  // Mount options as `-o` takes them, comma-separated ("allow_other,uid=1000").
  // uid=, gid= and umask= set the owner and modes shown; the others go to
  // FUSE, which (through fusermount3) decides whether they are allowed.
  std::string fuse_options;
};

class Mount {
 public:
  // Opens the view and mounts it at `mountpoint`, an existing directory on
  // which nothing is mounted. Fails with the view's errors, or Output naming
  // the mount point ("mount point \"{path}\" is not a directory", "... is
  // already a mount point") or the options.
  static dat::DatResult<std::unique_ptr<Mount>> create(std::span<const dat::Archive* const> archives,
                                                       const std::filesystem::path& mountpoint,
                                                       MountOptions options);
  static dat::DatResult<std::unique_ptr<Mount>> create(const dat::Archive& archive,
                                                       const std::filesystem::path& mountpoint,
                                                       MountOptions options) {
    const dat::Archive* one[] = {&archive};
    return create(one, mountpoint, std::move(options));
  }
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // Answers requests on several threads until the file system is unmounted
  // or stop() is called. The archive must outlive the run.
  dat::DatResult<void> run();
  // Ends run() and unmounts; safe from any thread, and more than once.
  void stop();

  struct State;

 private:
  explicit Mount(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vandrel::mount

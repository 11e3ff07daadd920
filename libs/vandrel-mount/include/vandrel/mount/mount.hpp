#pragma once
// An archive served as a read-only directory tree over FUSE:
//
//   /{label}/raw/{ID:08X}.{TYPE:X}          every entry as `export` writes it
//   /{label}/by-type/{type label}/…         the same files, one directory per type
//   /{label}/by-landblock/{LLLL}/…          namespaces holding landblocks
//   /{label}/native/{ID:08X}.jpg|.wav       textures and sounds as `extract` writes them
//   /{label}/records/spells.json            the spell table as `spell-export`
//   /{label}/records/weenies/{wcid}.json    each weenie as `weenie --json`
//   /{label}/records/landblocks/{LLLL}.json terrain and static objects
//
// A label such as "eor/portal" is a path of directories; entries without a
// label live under "default". The tree is built from one entry walk: listing
// a directory never reads an entry (records/weenies/ reads the weenie tables
// once, the first time it is looked at). Generated and decoded files are
// kept in a cache bounded in bytes.
//
//   auto mount = vandrel::mount::Mount::create(archive, "/mnt/portal", {});
//   if (!mount) return mount.error().message();
//   (*mount)->run();  // until unmounted, or stop() from another thread

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::mount {

struct MountOptions {
  // A VRA archive: only this namespace (NamespaceNotFound when it holds no
  // entry of it). A DAT archive ignores it, as every lookup does.
  std::optional<std::string> namespace_label;
  // Bytes of generated and decoded files kept for later reads.
  std::uint64_t cache_bytes = 256ull << 20;
  // Told once about each file that could not be read or generated (which
  // then reads as EIO), from the file system's threads: "{file}: {cause}".
  std::function<void(const std::string&)> notice;
};

class Mount {
 public:
  // Builds the tree and mounts it at `mountpoint` (an existing directory).
  // Fails with the entry walk's error, NamespaceNotFound, or Output naming
  // the mount point when it cannot be mounted there.
  static dat::DatResult<std::unique_ptr<Mount>> create(const dat::Archive& archive,
                                                       const std::filesystem::path& mountpoint,
                                                       MountOptions options);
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

#pragma once
// ArchiveView: one or more archives as a read-only tree of directories,
// files and symbolic links, answered from library calls alone. The FUSE
// mount is an adapter over it, and so can any other front end be; nothing
// here knows of FUSE, a terminal or a process.
//
//   {label}/raw/{ID:08X}.{TYPE:X}           every entry as `export` writes it
//   {label}/by-type/{type label}/{name}     links to ../../raw/{name}
//   {label}/by-landblock/{LLLL}/{name}      links to ../../raw/{name}
//   {label}/native/{ID:08X}.{jpg|wav|bin}   textures and sounds as `extract` writes them
//   {label}/records/spells.json             the spell table as `spell-export`
//   {label}/records/weenies/{K}/{wcid}.json each weenie as `weenie --json`
//                                           (K: the wcid divided by 1000)
//   {label}/records/landblocks/{LLLL}.json  terrain and static objects
//   {label}/records/{table}.jsonl           the rows `dump --table {table}` gives
//
// Every node has a fixed number (NodeId), which a caller may keep: the view
// answers by number, without a path to resolve. Listing a directory reads
// nothing from an archive, except records/weenies/, whose first look reads
// each weenie table once, and native/, whose names are chosen by content.
//
// Memory: generated and read contents are kept within `cache_bytes`. A file
// is held whole only when it fits there; a raw entry larger than that is
// served by range from a stream that expands it from its start, holding a
// fixed amount per open file; a record or native file that would not fit
// reads as an error (Output "... more than the cache holds"). Every call is
// safe from several threads at once.
//
//   auto view = vandrel::mount::ArchiveView::open(archives, {});
//   auto node = (*view)->resolve("eor/portal/records/spells.json");
//   auto file = (*view)->open_file(*node);
//   auto n = (*file)->read(0, buffer);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::mount {

using NodeId = std::uint64_t;

struct ViewOptions {
  // A VRA archive: only this namespace (NamespaceNotFound when none of the
  // archives holds an entry of it). A DAT archive ignores it.
  std::optional<std::string> namespace_label;
  // Bytes of generated and decoded files kept for later reads; also the
  // largest file held whole.
  std::uint64_t cache_bytes = 256ull << 20;
  // Told once about each file that could not be read or generated (which
  // then reads as an error), from any thread: "{path}: {cause}" in one line.
  std::function<void(const std::string&)> notice;
};

enum class NodeType : std::uint8_t { Directory, File, Link };

struct Attributes {
  NodeType type = NodeType::File;
  std::uint64_t size = 0;  // a file's exact size; a link's target length
  std::uint64_t subdirectories = 0;
};

// One open file: reads at any offset; its memory is fixed (or the shared
// whole content). Safe from several threads; the view must outlive it.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `into` from `offset` on; the bytes given (fewer only at the end).
  virtual dat::DatResult<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) = 0;
};

class ArchiveView {
 public:
  // Lists the archives' entries (they must outlive the view). Fails with
  // the entry walk's error, NamespaceNotFound, or Output when two
  // namespaces would share a directory.
  static dat::DatResult<std::unique_ptr<ArchiveView>> open(
      std::span<const dat::Archive* const> archives, ViewOptions options);
  ~ArchiveView();
  ArchiveView(const ArchiveView&) = delete;
  ArchiveView& operator=(const ArchiveView&) = delete;

  static constexpr NodeId root() { return 1; }
  // The directory a namespace label is served under, as a path from the
  // root: "" is "default", and a component no directory can be named ("",
  // ".", "..") reads "_".
  static std::string namespace_path(std::string_view label);
  // Whether a number names a node of this view (numbers may come back stale
  // or made up).
  bool valid(NodeId node) const;
  NodeType type(NodeId node) const;
  std::optional<NodeId> lookup(NodeId dir, std::string_view name);
  // A path of names from the root ("" is the root); none when a name is not there.
  std::optional<NodeId> resolve(std::string_view path);
  // Calls `add` for a directory's children from the `start`th on, with each
  // one's position, until `add` returns false.
  using ListFn = std::function<bool(std::string_view name, NodeId node, NodeType type,
                                    std::uint64_t position)>;
  void list(NodeId dir, std::uint64_t start, const ListFn& add);
  NodeId parent(NodeId dir) const;
  // A file's size may take generating it (the error, named once to notice).
  dat::DatResult<Attributes> attributes(NodeId node);
  // The attributes a listing may hand over with a name: those that cost no
  // read of an archive entry (a directory, a link, a raw entry whose index
  // gives its size, a weenie of a table already decoded, a file generated
  // before), none otherwise.
  std::optional<Attributes> listed_attributes(NodeId node);
  std::string link_target(NodeId link) const;
  // A file for reading (Output for a directory or a link).
  dat::DatResult<std::unique_ptr<OpenFile>> open_file(NodeId file);
  // The node's path from the root, for messages.
  std::string path_of(NodeId node) const;

  struct State;

 private:
  explicit ArchiveView(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vandrel::mount

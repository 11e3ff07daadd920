#pragma once
// Loose entry files: a directory of files named "{ID}.{TYPE}" (both parts
// hexadecimal), one file per archive entry, as vra-pack reads them and
// unpack writes them; and the note unpack leaves beside them, which says
// what the names cannot: the namespace the files came from and which of them
// were pruned, so that a tree can be turned back into the archive it came
// from.
//
//   auto dir = LooseDirectory::list("textures", {.label = "eor/portal"});
//   for (const auto& file : dir->files()) auto bytes = dir->read(file);
//
// The directory is opened once and every file is opened relative to it.
// A listed file must still have its listed size when it is read, so memory
// never depends on what a file grew to in between.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/vra/parallel_writer.hpp"

namespace vandrel::dat {

struct LooseName {
  std::uint32_t id = 0;
  std::uint32_t type_code = 0;
};

// A name split at its dots: none when it has not exactly two parts; an error
// ("Invalid hex ID in filename: {}" or "Invalid hex Type ID in filename: {}",
// the parse failure as cause) when a part is not hexadecimal. Each part is
// an optional "+" and hexadecimal digits, at most 0xFFFFFFFF.
DatResult<std::optional<LooseName>> parse_loose_name(std::string_view name);

// The namespace a packed directory gets unless one is given, from the
// output's name: "eor/cell" when its stem (UTF-8, not empty) contains "cell"
// in any ASCII case, "eor/portal" otherwise.
std::string_view default_pack_namespace(const std::filesystem::path& output);

// The most bytes one VRA entry holds.
inline constexpr std::uint64_t kMaxLooseFileBytes = 0xFFFFFFFF;

struct LooseListOptions {
  // The namespace the files go to: its duplicate error names it.
  std::string label;
  // Told each name that does not have exactly two parts (it is left out),
  // in the order the file system lists them. Names that are not UTF-8 are
  // told as "".
  std::function<void(std::string_view name)> skipped = {};
  // Read errors in the context "Failed to read {path:?}"; otherwise the
  // system's error alone (vra-pack's report).
  bool name_files = true;
  // Refuse a file named "{ID}.jpg", ".wav" or ".bin": what unpack --native
  // writes, whose record header is gone (Other, naming the first such file
  // by name order).
  bool refuse_native = false;
  // When given, names are taken as they are, never followed: a symbolic
  // link, FIFO, socket, device or directory at a name of entry form is told
  // here with what it is ("a symbolic link", file_kind's words) and left out,
  // other names that are not regular files are passed over, and reads open
  // a file without following a link or waiting on a FIFO and take only a
  // regular file. Nothing outside the directory is read. Otherwise links are
  // followed and anything but a regular file is passed over without a word
  // (vra-pack's rule).
  std::function<void(std::string_view name, std::string_view what)> not_regular = {};
};

class LooseDirectory {
 public:
  struct File {
    std::uint32_t id = 0;
    std::uint32_t type_code = 0;
    std::uint64_t size = 0;
    std::uint32_t name = 0;  // into the names, NUL-terminated
    bool pruned = false;     // named by the note's pruned list
  };

  // Lists the regular files (links followed) of `dir`, not recursively, and
  // checks everything that needs only names and metadata, in the order the
  // file system lists them: the skipped names, each name's ids, the file's
  // status, its size (at most kMaxLooseFileBytes), then a namespace and id
  // given twice (DuplicateNamespacedId). A directory that cannot be listed
  // fails in the context "Failed to read input directory". Files come back
  // by id.
  static DatResult<LooseDirectory> list(const std::filesystem::path& dir,
                                        const LooseListOptions& options);

  LooseDirectory(LooseDirectory&&) noexcept;
  LooseDirectory& operator=(LooseDirectory&&) noexcept;
  ~LooseDirectory();

  const std::filesystem::path& path() const { return path_; }
  const std::vector<File>& files() const { return files_; }
  std::string_view name(const File& file) const { return names_.c_str() + file.name; }
  // The sum of the listed sizes.
  std::uint64_t content_bytes() const;
  // Marks the files whose ids are listed as pruned.
  void mark_pruned(const std::vector<std::uint32_t>& ids);

  // A listed file's whole content; a file that shrank or grew since it was
  // listed is an error naming it ("File {path:?} changed size while it was
  // read"). Safe from several threads at once.
  DatResult<ByteBuffer> read(const File& file) const;

 private:
  LooseDirectory(std::filesystem::path path, int fd, bool name_files, bool follow_links);
  std::filesystem::path path_;
  int fd_ = -1;
  bool name_files_ = true;
  bool follow_links_ = true;
  std::vector<File> files_;
  std::string names_;
};

// Appends the listed files, in id order, to the writer under `label` (with
// each file's pruned mark), read on `options.threads` threads: the number of
// files. A read error ends the run unchanged; an append error comes in the
// context "Failed to write VRA file". The caller finishes the writer.
DatResult<std::uint64_t> write_loose_files(const LooseDirectory& files, std::string_view label,
                                           VraStreamWriter& writer,
                                           const ParallelWriteOptions& options,
                                           const ProgressCallback& progress = {});

// The note unpack leaves in each directory it fills with one namespace's
// files: the directory ".vandrel" holding "namespace" (the label and a line
// feed) and, when some entries were pruned, "pruned" (one "{ID:08X}" line
// each). A directory, so that vra-pack passes over it without a word.
inline constexpr std::string_view kNoteDirectory = ".vandrel";

struct LooseNote {
  std::string label;
  std::vector<std::uint32_t> pruned;
};

// The note's two files' contents, as unpack writes them.
std::string note_namespace_text(const LooseNote& note);
std::string note_pruned_text(const LooseNote& note);

// The note in `dir`, none when there is none; a note that cannot be read or
// does not parse is an error naming it, and so is one that is not a regular
// file (the note is never read through a link) or whose label unpack could
// not give a directory of its own: a label that is not a valid namespace, is
// not UTF-8, holds a control character (a CR, say), or whose directory name
// is "", ".", ".." or ".vandrel".
DatResult<std::optional<LooseNote>> read_loose_note(const std::filesystem::path& dir);

// One namespace of an unpacked tree: its label and its listed files.
struct UnpackedNamespace {
  std::string label;
  LooseDirectory files;
};

// A directory laid out as unpack writes it, in the namespaces it holds:
//   - a directory with a note, or holding loose files: one namespace, the
//     note's label or else `namespace_label` (NamespaceMissing when neither;
//     NamespaceNotApplicable when both);
//   - otherwise each subdirectory holding a note, in name order, is one
//     namespace (`namespace_label` is NamespaceNotApplicable); none at all is
//     Other "{dir:?} holds no files named [ID].[TYPE] and no unpacked
//     namespaces".
// Files are listed with refuse_native and never through a link: names of
// other forms are skipped (told to `skipped` with their paths), and entry
// names that are not regular files are left out and told to `not_regular`
// with their paths and what they are. Two subdirectories whose notes give
// one label are refused (Other, naming both).
DatResult<std::vector<UnpackedNamespace>> open_unpacked_tree(
    const std::filesystem::path& dir, std::optional<std::string_view> namespace_label,
    const std::function<void(const std::filesystem::path&)>& skipped = {},
    const std::function<void(const std::filesystem::path&, std::string_view what)>& not_regular =
        {});

}  // namespace vandrel::dat

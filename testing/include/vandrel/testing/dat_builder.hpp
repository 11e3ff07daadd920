#pragma once
// Builds synthetic DAT archives in memory: the header at 0x140, contents along
// block chains, and a real multi-level B-tree directory of up to 61 entries
// and 62 branches per node. Tests patch the returned image to damage it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::testing {

struct DatHeaderFields {
  std::uint32_t magic = 0x5442;
  std::uint32_t block_size = 1024;
  std::uint32_t dataset = 1;
};

// Where the builder put things, for tests that damage the image.
struct BuiltDat {
  std::string image;
  std::uint32_t root_offset = 0;
  std::vector<std::uint32_t> node_offsets;              // every directory node, root first
  std::map<std::uint32_t, std::uint32_t> file_offsets;  // file id -> first block
};

// Where build() puts the directory nodes.
enum class NodePlacement {
  // After every content, children before their parent.
  AtEnd,
  // Interleaved with the contents, as a writer streaming entries in id order
  // lays them out: a node right after its subtrees and its own entries'
  // contents, so that the leaves lie between runs of contents and the root
  // comes last.
  BesideEntries,
};

class DatBuilder {
 public:
  explicit DatBuilder(DatHeaderFields header = {}) : header_(header) {}

  static DatBuilder portal() { return DatBuilder({0x5442, 1024, 1}); }
  static DatBuilder cell() { return DatBuilder({0x5442, 256, 2}); }

  // Stores the content as is.
  DatBuilder& add(std::uint32_t id, std::string_view content);
  // Stores the content compressed (declared length, then LZSS tokens) and
  // sets bit 0 of the entry's flags.
  DatBuilder& add_compressed(std::uint32_t id, std::string_view content);
  // Stores already-encoded bytes with the given flags (for damaged entries).
  DatBuilder& add_raw(std::uint32_t id, std::string_view stored, std::uint32_t bit_flags);

  DatBuilder& place_nodes(NodePlacement placement) {
    placement_ = placement;
    return *this;
  }

  BuiltDat build() const;
  // Builds and writes the image to a file.
  void write(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::uint32_t id;
    std::string stored;
    std::uint32_t bit_flags;
  };
  DatHeaderFields header_;
  NodePlacement placement_ = NodePlacement::AtEnd;
  std::vector<Entry> entries_;
};

// LZSS-style encoder of the DAT compressed-entry format: a u32 declared
// length, then groups of one flag byte (most significant bit first, 1 = match)
// and up to eight tokens (a literal byte, or a two-byte match of distance
// 1..4095 and count 2..17).
std::string lzss_compress(std::string_view content);

// Little-endian helpers for fixtures.
void put_u16(std::string& image, std::size_t offset, std::uint16_t value);
void put_u32(std::string& image, std::size_t offset, std::uint32_t value);
void put_u64(std::string& image, std::size_t offset, std::uint64_t value);
std::uint32_t get_u32(std::string_view image, std::size_t offset);
void append_u16(std::string& out, std::uint16_t value);
void append_u32(std::string& out, std::uint32_t value);
void append_u64(std::string& out, std::uint64_t value);
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);

}  // namespace vandrel::testing

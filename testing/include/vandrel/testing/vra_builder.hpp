#pragma once
// Raw VRA images for tests that need archives no writer would produce:
// every header field, span record and index entry is given as stored, and
// the header fields left unset are derived from the layout.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::testing {

struct RawSpan {
  std::string label;  // stored as given, zero-filled to 32 bytes (cut at 32)
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;
};

struct RawEntry {
  std::string label;
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t comp_size = 0;
  std::uint8_t flags = 0;
};

struct VraImage {
  std::string data;  // the data region, placed at offset 24
  std::vector<RawSpan> spans;
  std::vector<RawEntry> entries;

  std::string magic = std::string("VRA\0", 4);
  std::uint32_t version = 2;
  std::optional<std::uint32_t> entry_count;    // default: entries.size()
  std::optional<std::uint64_t> index_offset;   // default: right after the metadata
  std::optional<std::uint32_t> metadata_size;  // default: 4 + 40 per span
  std::optional<std::uint32_t> span_count;     // default: spans.size()

  // Header, data, metadata block, index, in that order.
  std::string build() const;
};

// One entry of a crafted archive: its label, id, type, stored bytes and flags.
struct CraftedEntry {
  std::string label;
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::string bytes;
  std::uint8_t flags = 0;
  std::uint32_t size = 0;  // the content size; 0: the stored size
};

// A VRA whose index lists the entries as given (stored back to back), with
// one span per run of equal labels, or the spans given.
std::string crafted_vra(const std::vector<CraftedEntry>& entries, std::vector<RawSpan> spans = {});

// A zstd frame of the content, as the writers make it.
std::string zstd_frame(const std::string& content);
// A zstd frame of `size` bytes of one value made of RLE blocks: a few bytes
// for every 128 KiB, whatever it declares.
std::string rle_zstd_frame(std::uint32_t size, char value = 'z');

}  // namespace vandrel::testing

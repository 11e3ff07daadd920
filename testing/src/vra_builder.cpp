/*
 * Assembles VRA archive images for tests: a 24-byte header, the data area, span metadata and a
 * fixed-size entry index, in that order. VraImage::build derives counts, sizes and the index
 * offset from its contents unless an optional override is set, so tests can write headers that
 * disagree with the body. crafted_vra lays the entries' bytes out back to back and groups them
 * into spans, and the zstd helpers make frames for compressed entries.
 */
#include "vandrel/testing/vra_builder.hpp"

#include <algorithm>

#include "vandrel/dat/compress/zstd.hpp"
#include "vandrel/testing/dat_builder.hpp"

namespace vandrel::testing {
namespace {

void append_label(std::string& out, const std::string& label) {
  // Labels are cut or zero-padded to exactly 32 bytes.
  std::string field = label.substr(0, 32);
  field.resize(32, '\0');
  out += field;
}

}  // namespace

std::string VraImage::build() const {
  std::string metadata;
  // Metadata is a span count followed by 40-byte spans, each holding a label, the first entry
  // index and the entry count.
  append_u32(metadata, span_count.value_or(static_cast<std::uint32_t>(spans.size())));
  for (const auto& span : spans) {
    append_label(metadata, span.label);
    append_u32(metadata, span.start_index);
    append_u32(metadata, span.entry_count);
  }
  std::string index;
  for (const auto& e : entries) {
    append_label(index, e.label);
    append_u32(index, e.file_id);
    append_u32(index, e.type_id);
    append_u64(index, e.offset);
    append_u32(index, e.size);
    append_u32(index, e.comp_size);
    // An index entry is 60 bytes: label, the two ids, a 64-bit offset, size, stored size, then the
    // flags byte and three zero bytes.
    index += static_cast<char>(e.flags);
    index += std::string(3, '\0');
  }
  std::string out = magic.substr(0, 4);
  out.resize(4, '\0');
  append_u32(out, version);
  append_u32(out, entry_count.value_or(static_cast<std::uint32_t>(entries.size())));
  // The index follows the 24-byte header, the data and the metadata.
  append_u64(out, index_offset.value_or(24 + data.size() + metadata.size()));
  append_u32(out, metadata_size.value_or(static_cast<std::uint32_t>(metadata.size())));
  out += data;
  out += metadata;
  out += index;
  return out;
}

std::string crafted_vra(const std::vector<CraftedEntry>& entries, std::vector<RawSpan> spans) {
  VraImage image;
  for (const CraftedEntry& e : entries) {
    const std::uint32_t size = e.size != 0 ? e.size : static_cast<std::uint32_t>(e.bytes.size());
    // Offsets are absolute, since data begins right after the 24-byte header. The size falls back
    // to the byte count when left at 0, while the stored size is always the byte count.
    image.entries.push_back({e.label, e.id, e.type, 24 + image.data.size(), size,
                             static_cast<std::uint32_t>(e.bytes.size()), e.flags});
    image.data += e.bytes;
    if (!spans.empty()) continue;
    // Consecutive entries with the same label share a span: labels a, a, b give spans (a, 0, 2)
    // and (b, 2, 1), and a label that comes back later starts a new span.
    if (!image.spans.empty() && image.spans.back().label == e.label) {
      ++image.spans.back().entry_count;
    } else {
      image.spans.push_back({e.label, static_cast<std::uint32_t>(image.entries.size() - 1), 1});
    }
  }
  // Spans passed in replace the derived ones, so tests can describe spans that disagree with the
  // entries.
  if (!spans.empty()) image.spans = std::move(spans);
  return image.build();
}

std::string zstd_frame(const std::string& content) {
  dat::ZstdCompressor compressor(3);
  auto frame = compressor.compress(std::as_bytes(std::span(content)));
  // A failed compression yields an empty string.
  if (!frame) return {};
  return {reinterpret_cast<const char*>(frame->data()), frame->size()};
}

std::string rle_zstd_frame(std::uint32_t size, char value) {
  std::string frame;
  append_u32(frame, 0xFD2FB528);
  frame += '\x80';  // a 4-byte content size; a window descriptor follows
  frame += '\x38';  // a window of 128 KiB
  append_u32(frame, size);
  constexpr std::uint32_t kBlock = 128u << 10;
  // Each block carries at most 128 KiB: 300000 bytes give blocks of 131072, 131072 and 37856, and
  // a size of 0 still writes one empty last block.
  for (std::uint32_t left = size;;) {
    const std::uint32_t n = std::min(left, kBlock);
    left -= n;
    // Block header: last-block bit, type 1 (one byte repeated), the count.
    const std::uint32_t header = (n << 3) | (1u << 1) | (left == 0 ? 1u : 0u);
    // The 24-bit header goes out low byte first, followed by the single repeated byte.
    frame += static_cast<char>(header);
    frame += static_cast<char>(header >> 8);
    frame += static_cast<char>(header >> 16);
    frame += value;
    if (left == 0) break;
  }
  return frame;
}

}  // namespace vandrel::testing

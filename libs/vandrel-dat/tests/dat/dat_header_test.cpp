/*
 * Tests DatHeader::unpack, which turns a buffer of header bytes into fields, along with
 * dataset_kind and dataset_label. kFields gives each field's name and byte offset. The decode test
 * fills every field with a distinct value. The short-buffer test relies on kFields to predict
 * which field name a truncation error reports.
 */
#include "vandrel/dat/dat/dat_header.hpp"

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"

namespace vandrel::dat {
namespace {

// The header's fields in file order, with their offsets from 0x140.
constexpr struct {
  const char* name;
  // Byte offset within the header. unpack's buffer starts at the header, so these offsets are
  // measured from the buffer's first byte.
  std::size_t start;
} kFields[] = {
    {"magic", 0},           {"block_size", 4},      {"file_size", 8},       {"dataset", 12},
    {"subset", 16},         {"free_head", 20},      {"free_tail", 24},      {"free_count", 28},
    {"root_offset", 32},    {"new_lru", 36},        {"old_lru", 40},        {"use_lru", 44},
    {"master_map_id", 48},  {"engine_version", 52}, {"game_version", 56},   {"version_string", 60},
    {"version_minor", 76},
};

// A view into s's storage with no copy. It is valid only while s lives, and at the call sites
// below the temporaries last until unpack returns.
std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

TEST(DatHeader, DecodesEveryFieldInFileOrder) {
  // Each u32 field holds its own index in every byte; the version string
  // holds 0xA0..0xAF. One byte past the 80 is ignored.
  std::string image;
  // Field i is 0x01010101 × (i + 1). For example, i=0 gives 0x01010101 and i=14 gives 0x0F0F0F0F,
  // so all 15 values differ and a shifted field shows.
  for (std::uint32_t i = 0; i < 15; ++i) testing::append_u32(image, 0x01010101u * (i + 1));
  for (int k = 0; k < 16; ++k) image += static_cast<char>(0xA0 + k);
  testing::append_u32(image, 0x11111111);
  image += '\xFF';
  auto h = DatHeader::unpack(bytes_of(image));
  ASSERT_TRUE(h) << h.error().text();

  // These pointers to members are in the same order as kFields, so index i pairs the field, its
  // value and its name.
  const std::uint32_t DatHeader::*u32_fields[] = {
      &DatHeader::magic,         &DatHeader::block_size,     &DatHeader::file_size,
      &DatHeader::dataset,       &DatHeader::subset,         &DatHeader::free_head,
      &DatHeader::free_tail,     &DatHeader::free_count,     &DatHeader::root_offset,
      &DatHeader::new_lru,       &DatHeader::old_lru,        &DatHeader::use_lru,
      &DatHeader::master_map_id, &DatHeader::engine_version, &DatHeader::game_version,
  };
  for (std::uint32_t i = 0; i < 15; ++i) {
    EXPECT_EQ(*h.*u32_fields[i], 0x01010101u * (i + 1)) << kFields[i].name;
  }
  for (int k = 0; k < 16; ++k) EXPECT_EQ(h->version_string[k], 0xA0 + k);
  EXPECT_EQ(h->version_minor, 0x11111111u);
}

TEST(DatHeader, ShortBufferFailsInTheFieldItCannotHold) {
  // Every prefix length from 0 to kDatHeaderSize − 1 is tried.
  const std::string full(kDatHeaderSize, '\x5A');
  for (std::size_t length = 0; length < kDatHeaderSize; ++length) {
    const char* field = nullptr;
    // kFields is sorted by start, so the last start at or below length wins. For example, length 5
    // names block_size and length 70 names version_string.
    for (const auto& f : kFields) {
      if (f.start <= length) field = f.name;
    }
    auto h = DatHeader::unpack(bytes_of(full.substr(0, length)));
    ASSERT_FALSE(h) << length;
    ASSERT_EQ(h.error().contexts().size(), 1u) << length;
    EXPECT_EQ(h.error().contexts()[0].message,
              std::string("While parsing field '") + field + "' in DatHeader")
        << length;
    EXPECT_EQ(h.error().io_error().text(), "failed to fill whole buffer");
  }
}

// Only Portal and Cell have a label. The magic is compared as a whole word, so 0x00015442 and the
// byte-swapped 0x4254 are Unknown.
TEST(DatHeader, DatasetKindAndLabel) {
  const struct {
    std::uint32_t magic, block_size, dataset;
    DatasetKind kind;
    std::optional<std::string_view> label;
  } cases[] = {
      {0x5442, 1024, 1, DatasetKind::Portal, "eor/portal"},
      {0x5442, 256, 2, DatasetKind::Cell, "eor/cell"},
      // The block size and the dataset number must agree.
      {0x5442, 1024, 2, DatasetKind::OtherRetail, std::nullopt},
      {0x5442, 256, 1, DatasetKind::OtherRetail, std::nullopt},
      {0x5442, 512, 1, DatasetKind::OtherRetail, std::nullopt},
      {0x5442, 1024, 0, DatasetKind::OtherRetail, std::nullopt},
      // Any other magic, even with a portal's or a cell's other fields.
      {0x4254, 1024, 1, DatasetKind::Unknown, std::nullopt},
      {0x00005442u | 0x10000u, 256, 2, DatasetKind::Unknown, std::nullopt},
      {0, 0, 0, DatasetKind::Unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    DatHeader h;
    h.magic = c.magic;
    h.block_size = c.block_size;
    h.dataset = c.dataset;
    EXPECT_EQ(dataset_kind(h), c.kind) << c.magic << " " << c.block_size << " " << c.dataset;
    EXPECT_EQ(dataset_label(dataset_kind(h)), c.label);
  }
}

}  // namespace
}  // namespace vandrel::dat

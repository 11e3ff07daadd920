/*
 * Checks the fixed binary records of the VRA format: the header, the index entry, and the
 * namespace span. Each must pack to its declared size and unpack to the same field values. Any
 * truncation of a header or entry must fail naming the field that was cut, and a span must read
 * all its bytes before it rejects its label.
 */
#include "vandrel/dat/vra/vra_format.hpp"

#include <gtest/gtest.h>

namespace vandrel::dat {
namespace {

// Every field holds a distinct non-zero value and both flag bits are set, so a swapped or dropped
// field shows in the round trip.
VraEntry sample_entry() {
  VraEntry e;
  // The namespace is kept as its 32 stored bytes, made from a valid label.
  e.namespace_bytes = ResourceNamespace::make(kCellNamespace)->bytes();
  e.file_id = 0x0600127D;
  e.type_id = 6;
  // Every byte of the offset differs, so a byte-order error or a narrowed field would change it.
  e.offset = 0x0102030405060708;
  e.size = 1000;
  e.comp_size = 400;
  e.flags = kVraFlagCompressed | kVraFlagPruned;
  e.storage_id = 9;
  e.reserved = 0xBEEF;
  return e;
}

TEST(VraFormat, RecordsRoundTripAtTheirFixedSizes) {
  VraHeader header;
  header.entry_count = 3;
  header.index_offset = 0x1122334455;
  header.metadata_size = 84;
  std::vector<std::byte> raw;
  header.pack(raw);
  ASSERT_EQ(raw.size(), kVraHeaderSize);
  // Magic and version are not set above, yet must come back as kVraMagic and kVraVersion.
  auto header_back = VraHeader::unpack(raw);
  ASSERT_TRUE(header_back);
  EXPECT_EQ(header_back->magic, kVraMagic);
  EXPECT_EQ(header_back->version, kVraVersion);
  EXPECT_EQ(header_back->entry_count, 3u);
  EXPECT_EQ(header_back->index_offset, 0x1122334455u);
  EXPECT_EQ(header_back->metadata_size, 84u);

  raw.clear();
  const VraEntry entry = sample_entry();
  entry.pack(raw);
  ASSERT_EQ(raw.size(), kVraEntrySize);
  auto back = VraEntry::unpack(raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->namespace_id()->as_str(), kCellNamespace);
  EXPECT_EQ(back->file_id, entry.file_id);
  EXPECT_EQ(back->type_id, entry.type_id);
  EXPECT_EQ(back->offset, entry.offset);
  EXPECT_EQ(back->size, entry.size);
  EXPECT_EQ(back->comp_size, entry.comp_size);
  EXPECT_TRUE(back->compressed() && back->pruned());
  EXPECT_EQ(back->storage_id, 9u);
  EXPECT_EQ(back->reserved, 0xBEEFu);

  raw.clear();
  const VraNamespaceIndexEntry span{*ResourceNamespace::make(kPortalNamespace), 7, 11};
  span.pack(raw);
  ASSERT_EQ(raw.size(), kVraSpanSize);
  ByteReader r(raw);
  auto span_back = VraNamespaceIndexEntry::unpack(r);
  ASSERT_TRUE(span_back);
  EXPECT_EQ(span_back->namespace_id, span.namespace_id);
  EXPECT_EQ(span_back->start_index, 7u);
  EXPECT_EQ(span_back->entry_count, 11u);
  // unpack reads from a shared ByteReader and must leave it exactly past the span.
  EXPECT_EQ(r.position(), kVraSpanSize);
}

TEST(VraFormat, EveryTruncationNamesTheFieldItCut) {
  std::vector<std::byte> header, entry, span;
  VraHeader{}.pack(header);
  sample_entry().pack(entry);
  VraNamespaceIndexEntry{*ResourceNamespace::make(kPortalNamespace), 0, 1}.pack(span);
  // Returns the first field whose end offset exceeds the kept length, which is the field the cut
  // falls in. For n = 10, version ends at 8 and entry_count at 12, so the result is entry_count.
  const auto field_at = [](std::size_t length, std::initializer_list<std::pair<std::size_t, const char*>> ends) {
    for (const auto& [end, field] : ends) {
      if (length < end) return std::string(field);
    }
    return std::string();
  };
  // Every length from 0 to one short of the full size must fail.
  for (std::size_t n = 0; n < kVraHeaderSize; ++n) {
    auto result = VraHeader::unpack(std::span(header).first(n));
    ASSERT_FALSE(result) << n;
    // The first context must be the one that names the field.
    EXPECT_EQ(result.error().contexts()[0].message,
              "While parsing field '" +
                  field_at(n, {{4, "magic"}, {8, "version"}, {12, "entry_count"},
                               {20, "index_offset"}, {24, "metadata_size"}}) +
                  "' in VraHeader");
  }
  for (std::size_t n = 0; n < kVraEntrySize; ++n) {
    auto result = VraEntry::unpack(std::span(entry).first(n));
    ASSERT_FALSE(result) << n;
    EXPECT_EQ(result.error().contexts()[0].message,
              "While parsing field '" +
                  field_at(n, {{32, "namespace"}, {36, "file_id"}, {40, "type_id"},
                               {48, "offset"}, {52, "size"}, {56, "comp_size"}, {57, "flags"},
                               {58, "storage_id"}, {60, "reserved"}}) +
                  "' in VraEntry");
  }
  for (std::size_t n = 0; n < kVraSpanSize; ++n) {
    ByteReader r{std::span(span).first(n)};
    auto result = VraNamespaceIndexEntry::unpack(r);
    ASSERT_FALSE(result) << n;
    // For a truncated span only the error kind is checked, not a field name.
    EXPECT_EQ(result.error().kind(), DatErrorKind::BinRead);
  }
}

TEST(VraFormat, SpanWithAnInvalidLabelFailsAfterItsFieldsAreRead) {
  // A zero-filled span has all its bytes, so the error comes from the label check, not from
  // reading.
  std::vector<std::byte> raw(kVraSpanSize);
  ByteReader r(raw);
  auto result = VraNamespaceIndexEntry::unpack(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Invalid namespace: namespace label cannot be empty");
  // The reader has already moved past the whole span when the label is refused.
  EXPECT_EQ(r.position(), kVraSpanSize);
}

}  // namespace
}  // namespace vandrel::dat

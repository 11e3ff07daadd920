/*
 * Tests how file ids map to DatFileType for each DatasetKind, and checks the table of type codes
 * and their labels. file_type_from_code and file_types are checked against each other for count
 * and order. type_code_label adds the code in hex to its label, or to "Unknown".
 */
#include "vandrel/dat/dat/file_type.hpp"

#include <gtest/gtest.h>

#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/directory.hpp"

namespace vandrel::dat {
namespace {

// Only the id is set, so the result depends on the id and the dataset kind alone.
DatFileType type_of(std::uint32_t id, DatasetKind kind) {
  DatFileEntry e;
  e.id = id;
  return e.file_type_in_dat(kind);
}

// The same id can differ by dataset, as 0x0101FFFF shows: it is Landblock in Cell and Model in
// Portal. 0xFFFF0001 is Iteration in every kind.
TEST(FileType, ClassifiesIdsByDatasetKind) {
  using K = DatasetKind;
  using T = DatFileType;
  const struct {
    std::uint32_t id;
    DatasetKind kind;
    DatFileType type;
  } cases[] = {
      {0x06001234, K::Portal, T::Texture},      {0x07001234, K::Portal, T::Texture},
      {0x0B000001, K::Portal, T::Unknown},      {0x0101FFFF, K::Cell, T::Landblock},
      {0x0101FFFE, K::Cell, T::LandblockInfo},  {0x01010100, K::Cell, T::IndoorCell},
      {0x01010000, K::Cell, T::Unknown},        {0x0101FFFF, K::Portal, T::Model},
      {0xFFFF0001, K::Portal, T::Iteration},    {0xFFFF0001, K::Cell, T::Iteration},
      {0xFFFF0001, K::Unknown, T::Iteration},   {0x0E000003, K::Unknown, T::Table},
      {0xAB001234, K::Unknown, T::IndoorCell},  {0x0E00FFFF, K::Unknown, T::Landblock},
      {0xAB000000, K::Unknown, T::Unknown},     {0x78000001, K::OtherRetail, T::DatabaseProperties},
      {0xFD000001, K::Portal, T::Unknown},      {0x42000000, K::Portal, T::BSPNodeType},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(type_of(c.id, c.kind), c.type) << std::hex << c.id;
  }
}

TEST(FileType, CodesAndLabels) {
  int valid = 0;
  // Every code from 0 to 0xFFFF is scanned. MotionKinematics, at 0xFFFFFF01, lies outside this
  // range.
  for (std::uint32_t code = 0; code < 0x10000; ++code) {
    if (file_type_from_code(code)) ++valid;
  }
  EXPECT_EQ(valid + 2, 48);  // plus Custom and MotionKinematics
  // The list of types holds each once, in code order, with its label.
  ASSERT_EQ(file_types().size(), 48u);
  // Each type must be strictly greater than the one before it, which rules out both duplicates and
  // disorder.
  for (std::size_t i = 0; i < file_types().size(); ++i) {
    const auto [type, text] = file_types()[i];
    if (i > 0) {
      EXPECT_LT(file_types()[i - 1].type, type) << text;
    }
    EXPECT_EQ(text, label(type));
  }
  EXPECT_FALSE(file_type_from_code(7));
  EXPECT_EQ(file_type_from_code(0xFFFFFF01), DatFileType::MotionKinematics);
  EXPECT_EQ(label(DatFileType::Texture), "Texture (DDS/JPG)");
  EXPECT_EQ(label(DatFileType::LandblockInfo), "LandblockInfo (Static)");
  EXPECT_EQ(label(DatFileType::Iteration), "Iteration (Metadata)");
  EXPECT_EQ(type_code_label(6), "Texture (DDS/JPG) (0x00000006)");
  // Code 0 and codes that are not types, such as 7 and 26, fall back to "Unknown"; the hex is
  // always eight uppercase digits.
  EXPECT_EQ(type_code_label(0), "Unknown (0x00000000)");
  EXPECT_EQ(type_code_label(7), "Unknown (0x00000007)");
  EXPECT_EQ(type_code_label(26), "Unknown (0x0000001A)");
  EXPECT_EQ(type_code_label(0xFE01), "Iteration (Metadata) (0x0000FE01)");
  EXPECT_EQ(type_code_label(0xFFFFFF01),
            std::string(label(DatFileType::MotionKinematics)) + " (0xFFFFFF01)");
}

}  // namespace
}  // namespace vandrel::dat

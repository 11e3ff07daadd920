/*
 * Tests Texture::unpack, Sound::unpack and wav_header on hand-built records. A texture needs 20
 * bytes, 16 leading bytes and a u32 format. It reports a picture only when four more bytes are
 * present, taking whatever follows them. A sound needs kSoundHeaderSize bytes and yields a 16-byte
 * wave format block and the samples after the header. wav_header then frames these as a RIFF/WAVE
 * header.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/records/texture.hpp"
#include "vandrel/dat/records/wav.hpp"

namespace vandrel::dat {
namespace {

std::string texture_record(std::uint32_t format, std::string_view picture) {
  // The record is 16 filler bytes, the format appended at 16–20, four bytes at 20–24 and then the
  // picture.
  std::string record(16, 'h');
  put_u32(record, format);
  record += "wxyz";
  record += picture;
  return record;
}

std::string text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Texture, ReadsTheFormatAndThePictureWhereTheRecordHoldsThem) {
  const std::string whole = texture_record(kJpegTextureFormat, "JPEG");
  const struct {
    std::size_t length;
    bool ok;
    bool has_picture;
    const char* picture;
  } cases[] = {{0, false, false, ""},   {19, false, false, ""}, {20, true, false, ""},
               {23, true, false, ""},   {24, true, true, ""},   {28, true, true, "JPEG"}};
  for (const auto& c : cases) {
    auto texture = Texture::unpack(as_bytes(std::string_view(whole).substr(0, c.length)));
    ASSERT_EQ(texture.has_value(), c.ok) << c.length;
    if (!c.ok) continue;
    EXPECT_TRUE(texture->is_jpeg());
    ASSERT_EQ(texture->picture.has_value(), c.has_picture) << c.length;
    if (c.has_picture) {
      EXPECT_EQ(text_of(*texture->picture), c.picture);
    }
  }
  // A format other than kJpegTextureFormat still decodes; is_jpeg is simply false.
  auto other = Texture::unpack(as_bytes(texture_record(21, "")));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->format, 21u);
  EXPECT_FALSE(other->is_jpeg());
}

TEST(Sound, NeedsItsThirtyByteHeader) {
  // 12 bytes, a 16-byte format block and 2 more bytes make the 30-byte header; "samples" is
  // everything after it.
  std::string record = "twelve bytes" "FORMAT-16-BYTES!" "--" "samples";
  for (std::size_t length = 0; length < kSoundHeaderSize; ++length) {
    EXPECT_FALSE(Sound::unpack(as_bytes(std::string_view(record).substr(0, length)))) << length;
  }
  auto sound = Sound::unpack(as_bytes(record));
  ASSERT_TRUE(sound);
  EXPECT_EQ(text_of(sound->wave_format), "FORMAT-16-BYTES!");
  EXPECT_EQ(text_of(sound->samples), "samples");
}

TEST(Wav, HeaderFramesTheFormatBlockAndTheSamples) {
  const std::string record = "twelve bytes" "FORMAT-16-BYTES!" "--" "samples";
  auto sound = Sound::unpack(as_bytes(record));
  ASSERT_TRUE(sound);
  const auto header = wav_header(*sound);
  std::string expected;
  expected += "RIFF";
  // The RIFF size counts everything after its own field. "WAVE", "fmt ", the 4-byte block size,
  // the 16-byte block, "data" and the 4-byte data size make 36, plus 7 sample bytes.
  put_u32(expected, 36 + 7);  // the rest of the file
  expected += "WAVEfmt ";
  put_u32(expected, 16);      // the format block's size
  expected += "FORMAT-16-BYTES!";
  expected += "data";
  put_u32(expected, 7);       // the samples' size
  EXPECT_EQ(text_of(header), expected);
}

}  // namespace
}  // namespace vandrel::dat

// Writes the seed inputs of the fuzzers, one directory per entry, made by
// the project's own builders and writers: valid archives and records of each
// kind, small enough for the fuzzers to mutate quickly.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/spell_table_builder.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"

namespace fs = std::filesystem;
using namespace vandrel::testing;

namespace {

// The output directory. main sets it before any seed or vra_image call, and vra_image puts its
// temporary file under it.
fs::path root;

// Writes `bytes` to root/entry/seed-<name>, creating the directory first; a repeated name
// overwrites the earlier seed.
void seed(const char* entry, const std::string& name, const std::string& bytes) {
  const fs::path dir = root / entry;
  fs::create_directories(dir);
  write_file(dir / ("seed-" + name), bytes);
}

// Three DAT images: a portal archive with block size 128 and one compressed entry, a cell archive,
// and an archive with no entries.
std::vector<std::pair<std::string, std::string>> dat_seeds() {
  std::vector<std::pair<std::string, std::string>> seeds;
  seeds.emplace_back("portal", DatBuilder({0x5442, 128, 1})
                                   .add(0x06000001, "texture bytes")
                                   .add_compressed(0x0E000002, std::string(300, 'T') + "table")
                                   .add(0x0A000001, std::string(200, 's'))
                                   .build()
                                   .image);
  // Entry i holds i % 7 bytes, so every seventh entry is empty.
  DatBuilder cell({0x5442, 256, 2});
  // More than one node's worth of entries: a two-level directory.
  for (std::uint32_t i = 0; i < 70; ++i) cell.add(0xA9B40000 + i, std::string(i % 7, 'c'));
  seeds.emplace_back("cell-two-levels", cell.build().image);
  seeds.emplace_back("empty", DatBuilder({0x5442, 64, 1}).build().image);
  return seeds;
}

// Writes a u32 at byte `at` of the chain from `start`, whose bytes may lie in
// several blocks.
void put_chain_u32(std::string& image, std::uint32_t start, std::size_t at, std::uint32_t value) {
  // The block size from header offset 0x144, less the 4-byte next-block link. Each byte walks
  // links from `start` until its position fits one payload. With block size 128 the payload is
  // 124, and position 308 follows two links and lands at byte 4 + 60 of the third block.
  const std::size_t payload = get_u32(image, 0x144) - 4;
  for (std::size_t b = 0; b < 4; ++b, ++at) {
    std::size_t block = start;
    std::size_t rest = at;
    // Each step reads the next-block link held in the first u32 of the current block.
    for (; rest >= payload; rest -= payload) block = get_u32(image, block);
    image[block + 4 + rest] = static_cast<char>(value >> (8 * b));
  }
}

// Archives whose chains break the block grid or overlap: they start in the
// header's blocks, inside another chain's block, run into a directory node,
// or share a block with the free list.
std::vector<std::pair<std::string, std::string>> dat_verify_seeds() {
  std::vector<std::pair<std::string, std::string>> seeds;
  // The 300-byte entry needs three 124-byte payloads, so its chain spans blocks.
  const BuiltDat base = DatBuilder({0x5442, 128, 1})
                            .add(0x06000001, std::string(300, 'p'))
                            .add_compressed(0x0A000001, std::string(200, 's') + "tail")
                            .add(0x0E000001, "plain")
                            .build();
  // `big` is the first block of the 300-byte entry, and `root` is the first block of the one-node
  // directory.
  const std::uint32_t big = base.file_offsets.at(0x06000001);
  const std::uint32_t root = base.root_offset;
  // The first block of the k-th entry (by id) of the one-node directory.
  const auto entry_offset = [&](std::size_t k, std::uint32_t offset) {
    std::string image = base.image;
    // Record k starts 252 + 24k bytes into the node chain, and its offset field is 8 bytes further
    // in.
    put_chain_u32(image, root, 252 + 24 * k + 8, offset);
    return image;
  };
  // Overwrites one u32 at an absolute image offset, such as a block's next-block link or a header
  // field.
  const auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string image = base.image;
    put_u32(image, at, value);
    return image;
  };
  // Record 2 by id is 0x0E000001. Offset 4 lies in the header's first block.
  seeds.emplace_back("entry-in-header-block", entry_offset(2, 4));
  // This offset lands 8 bytes into the big entry's first block.
  seeds.emplace_back("entry-inside-entry-block", entry_offset(2, big + 8));
  // The big entry's first link is redirected into the directory node's block, 8 bytes past its
  // start.
  seeds.emplace_back("chain-into-node", patched(big, root + 8));
  seeds.emplace_back("chain-onto-node", patched(big + 128, root + 128));
  // 0x154 holds the free-list head, here set to a block of the big entry.
  seeds.emplace_back("free-list-on-entry", patched(0x154, big + 128));
  seeds.emplace_back("free-list-inside-entry-block", patched(0x154, big + 4));
  // Two free blocks at the end, the second linked back into an entry.
  std::string free_list = base.image;
  // The two 128-byte blocks are appended after the image's end. The first links to the second, and
  // the second links back to `big`. The header then gets the new file size at 0x148, the two
  // blocks at 0x154 and 0x158, and the count 2 at 0x15C.
  const auto first_free = static_cast<std::uint32_t>(free_list.size());
  free_list.resize(first_free + 256, '\0');
  put_u32(free_list, first_free, first_free + 128);
  put_u32(free_list, first_free + 128, big);
  put_u32(free_list, 0x148, static_cast<std::uint32_t>(free_list.size()));
  put_u32(free_list, 0x154, first_free);
  put_u32(free_list, 0x158, first_free + 128);
  put_u32(free_list, 0x15C, 2);
  seeds.emplace_back("free-list-into-entry", free_list);
  // Block size 5 leaves one payload byte per block, so "abcdefgh" takes eight blocks.
  const BuiltDat tiny =
      DatBuilder({0x5442, 5, 1}).add(0x06000001, "abcdefgh").add(0x0E000001, "xyz").build();
  seeds.emplace_back("tiny-blocks", tiny.image);
  std::string tiny_inside = tiny.image;
  // Record 1 (0x0E000001) sits 284 bytes into the node chain, one link per byte. Its offset is
  // pointed two bytes into the first block of 0x06000001.
  put_chain_u32(tiny_inside, tiny.root_offset, 252 + 24 + 8, tiny.file_offsets.at(0x06000001) + 2);
  seeds.emplace_back("tiny-blocks-inside-entry-block", tiny_inside);
  return seeds;
}

// Builds a VRA archive with VraWriter, writes it to root/vra.tmp, reads it back and removes the
// file. The results of add and write are discarded.
std::string vra_image(bool compress, bool two_namespaces) {
  vandrel::dat::VraWriter writer;
  writer.compress = compress;
  (void)writer.add(vandrel::dat::kPortalNamespace, 0x06000001, 6, byte_vector(std::string(400, 'x')));
  (void)writer.add(vandrel::dat::kPortalNamespace, 0x0A000001, 10, byte_vector("sound"));
  // The cell namespace reuses id 0x06000001, which also sits in the portal namespace.
  if (two_namespaces) (void)writer.add(vandrel::dat::kCellNamespace, 0x06000001, 0xFE, byte_vector("terrain"));
  const fs::path path = root / "vra.tmp";
  (void)std::move(writer).write(path);
  std::string image = read_file(path);
  fs::remove(path);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus OUTPUT_DIR\n");
    return 2;
  }
  root = argv[1];
  fs::create_directories(root);

  // Each DAT image seeds both the dat_open and the dat_get_file fuzzers.
  for (const auto& [name, image] : dat_seeds()) {
    seed("dat_open", name, image);
    seed("dat_get_file", name, image);
  }
  for (const auto& [name, image] : dat_verify_seeds()) seed("dat_verify", name, image);
  seed("lzss", "text", lzss_compress("abcabcabcabc hello hello hello"));
  seed("lzss", "run", lzss_compress(std::string(500, 'z')));
  // The input is longer than 300,000 bytes.
  seed("lzss", "past-a-piece", lzss_compress(std::string(300000, 'z') + "tail"));

  seed("vra_open", "stored", vra_image(false, false));
  seed("vra_open", "compressed-two-namespaces", vra_image(true, true));
  // Shapes crafted against the whole-archive commands.
  const std::string content(3000, 'c');
  // A zstd skippable frame: its magic, a payload length of 2, then the 2 payload bytes.
  std::string skippable;
  append_u32(skippable, 0x184D2A50);
  append_u32(skippable, 2);
  skippable += "hi";
  // The cases are one frame; two frames back to back with a last field of 6000; a skippable frame
  // before the data; and an RLE frame for 1 MiB.
  seed("vra_open", "crafted-frames",
       crafted_vra({{"eor/portal", 1, 1, zstd_frame(content), 1, 3000},
                    {"eor/portal", 2, 1, zstd_frame(content) + zstd_frame(content), 1, 6000},
                    {"eor/portal", 3, 1, skippable + zstd_frame(content), 1, 3000},
                    {"eor/portal", 4, 1, rle_zstd_frame(1u << 20), 1, 1u << 20}}));
  // The labels are "..", "." and "eor:portal", plus id 1 twice in eor/portal. The spans cover ".."
  // and four entries from index 1.
  seed("vra_open", "crafted-labels",
       crafted_vra({{"..", 1, 1, "dot dot"},
                    {".", 1, 1, "dot"},
                    {"eor/portal", 1, 1, "first"},
                    {"eor/portal", 1, 1, "again"},
                    {"eor:portal", 2, 1, "colon"}},
                   {{"..", 0, 1}, {"eor/portal", 1, 4}}));
  // An archive with no entries at all.
  seed("vra_open", "empty", [] {
    vandrel::dat::VraWriter writer;
    const fs::path path = root / "vra.tmp";
    (void)std::move(writer).write(path);
    std::string image = read_file(path);
    fs::remove(path);
    return image;
  }());

  seed("namespace_bytes", "portal", std::string(vandrel::dat::kPortalNamespace));
  // Namespace inputs: the portal label, 32 bytes of one letter, and a UTF-8 label with two-byte
  // sequences.
  seed("namespace_bytes", "full", std::string(32, 'n'));
  seed("namespace_bytes", "utf8", "eor/\xC3\xA9t\xC3\xA9");

  seed("spell_table", "six", synthetic_spell_table(6).image());

  // `sword` is seeded alone and again inside the weenie table.
  const auto sword = WeenieBuilder(1234, 6).name("Training Sword").icon(0x06001F3A).add_int(19, 25);
  seed("weenie", "sword", sword.build());
  seed("weenie", "properties", WeenieBuilder(4321, 10)
                                   .name("Mana Stone")
                                   .add_int64(4, -5)
                                   .add_bool(1, 1)
                                   .add_float(167, 1.5)
                                   .add_did(22, 0x34000009)
                                   .add_iid(2, 7)
                                   .build());
  seed("weenie_table", "two", WeenieTableBuilder(0x0E000003)
                                  .add(1234, sword)
                                  .add(1235, WeenieBuilder(1235, 2).name("Buckler"))
                                  .build());

  seed("cell_landblock", "terrain", encode_cell_landblock(sample_terrain(0xA9B4, true, 3)));
  vandrel::dat::LandblockInfo info;
  // The low half 0xFFFE marks an object-record id, beside the 0xFFFF terrain ids.
  info.id = 0xA9B4FFFE;
  info.num_cells = 1;
  info.objects = {identity_stab(0x01000001, {12.5f, -3.0f, 0.0f})};
  info.buildings = {{0x01001234, {{10.0f, 20.25f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}}, 2,
                     {{0x0003, 0x0100, 0x0000, {0x0100}}}}};
  info.pack_mask = 1;
  info.restriction_tables = vandrel::dat::RestrictionTable{{{7, 8}}};
  seed("landblock_info", "objects-and-buildings", encode_landblock_info(info));

  // Text inputs: single bytes above 0x7F, then UTF-8, UTF-16LE and UTF-16BE byte-order marks. The
  // UTF-16 strings pass their length because they contain NUL bytes.
  seed("text", "windows-1252", "Zo\xEB's \x80 sword");
  seed("text", "utf8-bom", "\xEF\xBB\xBFna\xC3\xAFve");
  seed("text", "utf16le-bom", std::string("\xFF\xFEZ\0o\0", 6));
  seed("text", "utf16be-bom", std::string("\xFE\xFF\0Z\0o", 6));

  // Ids as hex with a prefix, as decimal with spaces, and as bare hex.
  seed("id_text", "hex", "0x0600127D");
  seed("id_text", "decimal", " 42 ");
  seed("id_text", "fallback", "A9B4FFFF");

  // A well-formed pack file name, one with an extra suffix, and one with a non-numeric type.
  seed("pack_file_name", "valid", "0600127D.6");
  seed("pack_file_name", "skipped", "0600127D.6.bak");
  seed("pack_file_name", "bad-type", "0600127D.jpg");
  return 0;
}

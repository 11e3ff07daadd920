// Opens an archive with the installed library: a DAT's file count, or a VRA's
// entry count and the content of its first entry, expanded where stored
// compressed.
#include <cstdio>
#include <string_view>

#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (std::string_view(argv[1]).ends_with(".vra")) {
    auto reader = vandrel::dat::VraReader::open(argv[1]);
    if (!reader || reader->header().entry_count == 0) return 1;
    auto entry = reader->read_entry_at(0);
    if (!entry) return 1;
    auto content = reader->read_entry_data(*entry);
    if (!content) return 1;
    std::printf("%u entries, the first of %zu bytes\n", reader->header().entry_count,
                content->size());
    return 0;
  }
  auto db = vandrel::dat::DatDatabase::open(argv[1]);
  if (!db) return 1;
  std::printf("%zu files\n", db->files().size());
  return 0;
}

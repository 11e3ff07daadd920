// Opens a DAT archive with the installed library and prints its file count.
#include <cstdio>

#include "vandrel/dat/dat/dat_database.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto db = vandrel::dat::DatDatabase::open(argv[1]);
  if (!db) return 1;
  std::printf("%zu files\n", db->files().size());
  return 0;
}

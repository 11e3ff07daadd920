// A program on the installed archive library: opens an archive of either
// kind, walks its entries and reads the first, verifies the whole archive,
// and with a second path writes every entry into a new compressed VRA
// archive through the parallel writer.
//
//   consumer ARCHIVE [OUT.vra]
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/convert.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/verify_archive.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/vra/archive_sink.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"

namespace dat = vandrel::dat;

namespace {

int fail(const dat::DatError& error) {
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return 1;
}

// Every entry of the archive into a new VRA archive at `out`: their count.
dat::DatResult<std::uint64_t> repack(const char* path, dat::Archive archive, const char* out) {
  std::vector<dat::ConvertInput> inputs;
  inputs.push_back({path, std::move(archive)});
  auto plan = dat::plan_conversion(inputs, std::nullopt);
  if (!plan) return std::unexpected(plan.error());
  auto file = dat::File::create(out);
  if (!file) return std::unexpected(dat::DatError(file.error()));
  dat::FileSink sink(std::move(*file));
  auto writer = dat::VraStreamWriter::create(sink, /*compress=*/true);
  if (!writer) return std::unexpected(writer.error());
  auto count = dat::write_conversion(*plan, inputs, *writer, {.compress = true, .threads = 2});
  if (!count) return count;
  if (auto finished = std::move(*writer).finish(); !finished) {
    return std::unexpected(finished.error());
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  auto archive = dat::Archive::open(argv[1]);
  if (!archive) return fail(archive.error());
  auto list = dat::list_entries(*archive);
  if (!list) return fail(list.error());
  if (list->entries.empty()) return 1;
  auto first = dat::read_entry_content(*archive, list->entries.front());
  if (!first) return fail(first.error());

  std::uint64_t problems = 0;
  auto verified = dat::verify_archive(
      argv[1], {}, {.problem = [&](std::string_view, std::string_view) { ++problems; }});
  if (!verified) return fail(verified.error());
  std::printf("%s: %zu entries, the first of %zu bytes, %llu problems",
              std::string(archive->kind_text()).c_str(), list->entries.size(), first->size(),
              static_cast<unsigned long long>(problems));
  if (argc == 3) {
    auto written = repack(argv[1], std::move(*archive), argv[2]);
    if (!written) return fail(written.error());
    std::printf("; wrote %llu entries", static_cast<unsigned long long>(*written));
  }
  std::printf("\n");
  return 0;
}

#pragma once
// ArchiveSink: where the VRA stream writer puts its bytes. The writer appends
// the entries' stored bytes one after the other from the header's end, then
// writes the metadata and the index after them and the final header at the
// start, and closes the sink. FileSink writes into a plain file; the
// front end's output writer has its own sink.

#include <cstdint>
#include <span>
#include <utility>

#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/file.hpp"

namespace vandrel::dat {

class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  // Writes all of `bytes` at `offset`.
  virtual DatResult<void> write_at(std::span<const std::byte> bytes, std::uint64_t offset) = 0;
  // Told after each entry appended: the bytes before `end` are written and
  // stay as they are until the final header.
  virtual void wrote(std::uint64_t end) { static_cast<void>(end); }
  // The archive is complete: nothing more is written.
  virtual DatResult<void> close() = 0;
};

// A sink over a newly created, empty file, which it closes: one it owns, or
// one the caller keeps (a ReplacingFile's, say).
class FileSink final : public ArchiveSink {
 public:
  explicit FileSink(File&& file) : owned_(std::move(file)), file_(&owned_) {}
  explicit FileSink(File& file) : owned_(File::from_fd(-1)), file_(&file) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  DatResult<void> write_at(std::span<const std::byte> bytes, std::uint64_t offset) override {
    if (auto written = file_->write_all_at(bytes, offset); !written) {
      return std::unexpected(DatError(written.error()));
    }
    return {};
  }
  DatResult<void> close() override {
    if (auto closed = file_->close(); !closed) return std::unexpected(DatError(closed.error()));
    return {};
  }

 private:
  File owned_;
  File* file_;
};

}  // namespace vandrel::dat

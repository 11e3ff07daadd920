#pragma once
// Files held whole and files served by range from a stream.

#include <memory>
#include <mutex>

#include "piece_stream.hpp"
#include "view_state.hpp"

namespace vandrel::mount {

// The size of an entry's content when it may be held whole (Output when it
// would not fit).
dat::DatResult<std::uint64_t> fits_whole(const ArchiveView::State& s, const dat::Archive& archive,
                                         const dat::ArchiveEntry& entry);
// A record document, native file or entry, held whole.
dat::DatResult<Content> generate(ArchiveView::State& s, const Node& file);

class WholeFile final : public OpenFile {
 public:
  explicit WholeFile(Content content) : content_(std::move(content)) {}
  std::uint64_t size() const override { return content_->size(); }
  dat::DatResult<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) override;

 private:
  Content content_;
};

// Reads on from where the last read stopped; a read before that starts the
// producer again from the beginning. Holds the producer's fixed buffers.
class StreamedFile final : public OpenFile {
 public:
  StreamedFile(Producer producer, std::uint64_t size, std::function<void(const dat::DatError&)> failed)
      : producer_(std::move(producer)), size_(size), failed_(std::move(failed)) {}
  std::uint64_t size() const override { return size_; }
  dat::DatResult<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) override;

 private:
  dat::DatResult<std::size_t> read_locked(std::uint64_t offset, std::span<std::byte> into);

  Producer producer_;
  std::uint64_t size_;
  std::function<void(const dat::DatError&)> failed_;
  std::mutex mutex_;
  std::unique_ptr<PieceStream> stream_;
  std::span<const std::byte> piece_;  // the stream's current piece
  std::uint64_t piece_at_ = 0;        // its offset in the content
};

}  // namespace vandrel::mount

#pragma once
// Content that a library call hands over piece by piece (a producer pushing
// into a PieceSink) taken one piece at a time instead: the producer runs on
// a thread of its own and waits inside the sink until the piece it handed
// over has been taken. So a file is read on from where the last read
// stopped, holding the producer's fixed buffers and nothing more.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "vandrel/dat/compress/pieces.hpp"

namespace vandrel::mount {

// Writes the whole content, in order, through the sink.
using Producer = std::function<dat::DatResult<void>(const dat::PieceSink&)>;

class PieceStream {
 public:
  explicit PieceStream(Producer producer);
  // Stops the producer at its next piece.
  ~PieceStream();
  PieceStream(const PieceStream&) = delete;
  PieceStream& operator=(const PieceStream&) = delete;

  // The next piece (valid until the following call), none after the last,
  // or the producer's error.
  dat::DatResult<std::optional<std::span<const std::byte>>> next();

 private:
  dat::DatResult<void> hand_over(std::span<const std::byte> piece);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const std::byte> piece_;
  bool holding_ = false;  // the producer waits until piece_ is done with
  bool given_ = false;    // piece_ went out from next()
  bool stopping_ = false;
  bool ended_ = false;
  dat::DatResult<void> result_;
  std::thread thread_;
};

}  // namespace vandrel::mount

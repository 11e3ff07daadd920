/*
 * Turns a producer that pushes pieces into pieces pulled one at a time. The producer runs on its
 * own thread, and each hand_over parks it under one mutex and condition variable until next() is
 * called again or the destructor sets stopping_. Its result is kept for next() once it returns.
 */
#include "piece_stream.hpp"

namespace vandrel::mount {

PieceStream::PieceStream(Producer producer) {
  thread_ = std::thread([this, producer = std::move(producer)] {
    auto result = producer([this](std::span<const std::byte> piece) { return hand_over(piece); });
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    ended_ = true;
    changed_.notify_all();
  });
}

PieceStream::~PieceStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

dat::DatResult<void> PieceStream::hand_over(std::span<const std::byte> piece) {
  // An empty piece is dropped without waiting, so next() never hands out an empty span.
  if (piece.empty()) return {};
  std::unique_lock lock(mutex_);
  piece_ = piece;
  holding_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !holding_ || stopping_; });
  // The producer is expected to return this error, which lets the destructor's join finish.
  if (stopping_) return std::unexpected(dat::DatError::other("The read was stopped"));
  return {};
}

dat::DatResult<std::optional<std::span<const std::byte>>> PieceStream::next() {
  std::unique_lock lock(mutex_);
  if (given_) {
    // The piece handed out last is done with (the producer may have handed
    // over the first one before this was first called).
    given_ = false;
    holding_ = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return holding_ || ended_; });
  if (holding_) {
    given_ = true;
    return piece_;
  }
  if (!result_) return std::unexpected(result_.error());
  return std::nullopt;
}

}  // namespace vandrel::mount

#pragma once
// WriteBehind: starts the disk's write-back of what a writer has written,
// behind it, on a thread of its own, so that the writer never waits for the
// disk and its final sync finds little left.
//
//   WriteBehind behind(16 << 20, [fd](std::uint64_t begin, std::uint64_t end) {
//     return ::sync_file_range(fd, begin, end - begin, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
//   });
//   behind.advance(bytes_written_so_far);  // after each write
//   int error = behind.finish();            // before the final sync
//
// Contract:
//   - start(begin, end) starts the write-back of the bytes in [begin, end)
//     (a whole-file-system sync may ignore the range) and returns 0 or the
//     errno of its failure. Runs come one after the other, each from where
//     the last ended.
//   - advance(end) says the bytes before `end` are written; a run is asked
//     for once they reach `step` past the last run asked for. The thread is
//     started by the first run; when it cannot be, the final sync does
//     everything.
//   - finish() stops the thread (a run in progress ends first; one not yet
//     started is left to the final sync) and gives the first failure's
//     errno, or 0; the destructor calls it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vandrel::common {

class WriteBehind {
 public:
  using Start = std::function<int(std::uint64_t begin, std::uint64_t end)>;

  WriteBehind(std::uint64_t step, Start start) : step_(step), start_(std::move(start)) {}
  ~WriteBehind() { finish(); }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  void advance(std::uint64_t end);
  int finish();

 private:
  void run();

  const std::uint64_t step_;
  const Start start_;
  std::uint64_t asked_ = 0;  // the end of the last run asked for (writer's side)
  bool disabled_ = false;    // no thread could be started
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t target_ = 0;   // the end the thread is to reach
  std::uint64_t started_ = 0;  // the end of the last run started
  bool closing_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace vandrel::common

#include "vandrel/tools/archive_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vandrel::tools {
namespace {

using dat::File;
using dat::IoError;

// A temporary file beside the output, removed again unless it was renamed
// over the output.
class TemporaryOutput {
 public:
  // Creates the file exclusively, named after the output with a unique
  // suffix, with the mode a newly created file gets (0666 less the umask).
  static std::expected<std::pair<TemporaryOutput, File>, IoError> create(const Path& output) {
    const Path dir = output.parent_path();
    std::string name = output.filename().native();
    // Leaves room for the dot and the suffix within a file name's 255 bytes.
    if (name.size() > 200) name.resize(200);
    std::string pattern = (dir / ("." + name + ".tmp-XXXXXX")).native();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    TemporaryOutput temp{Path(pattern)};
    File file = File::from_fd(fd);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return std::unexpected(IoError::from_errno(errno));
    return std::pair{std::move(temp), std::move(file)};
  }

  TemporaryOutput(TemporaryOutput&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Renames the finished file over the output.
  std::expected<void, IoError> commit(const Path& output) {
    if (::rename(path_.c_str(), output.c_str()) != 0) {
      return std::unexpected(IoError::from_errno(errno));
    }
    path_.clear();
    return {};
  }

 private:
  explicit TemporaryOutput(Path path) : path_(std::move(path)) {}
  Path path_;
};

}  // namespace

EncodedEntry encode_entry(const StreamEntry& entry, ByteBuffer content, bool compress) {
  EncodedEntry encoded;
  encoded.content_size = content.size();
  if (compress) {
    thread_local dat::VraEntryEncoder encoder;
    // Only the pages the frame reaches are ever touched.
    ByteBuffer frame(dat::vra_frame_bound(content.size()));
    if (auto n = encoder.encode(entry.label, entry.file_id, content.bytes(), frame.writable())) {
      frame.shrink(*n);
      encoded.stored = std::move(frame);
      encoded.compressed = true;
      return encoded;
    }
  }
  encoded.stored = std::move(content);
  return encoded;
}

std::expected<void, Report> write_streamed_archive(
    const Path& output, bool compress,
    const std::function<std::expected<void, Report>(dat::VraStreamWriter&)>& fill) {
  const auto failed = [](auto error) {
    return std::unexpected(Report(std::move(error)).context("Failed to write VRA file"));
  };
  auto created = TemporaryOutput::create(output);
  if (!created) return failed(dat::DatError(created.error()));
  auto& [temp, file] = *created;
  auto writer = dat::VraStreamWriter::create(std::move(file), compress);
  if (!writer) return failed(writer.error());
  if (auto filled = fill(*writer); !filled) return filled;
  if (auto finished = std::move(*writer).finish(); !finished) return failed(finished.error());
  if (auto renamed = temp.commit(output); !renamed) return failed(dat::DatError(renamed.error()));
  return {};
}

unsigned stream_threads(std::optional<unsigned> requested) {
  return requested ? std::max(1u, *requested) : online_cpus();
}

}  // namespace vandrel::tools

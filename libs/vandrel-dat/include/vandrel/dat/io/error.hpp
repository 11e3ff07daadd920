#pragma once
// DatError: the archive library's one error type. Every fallible library
// operation returns std::expected<T, DatError>.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrel/dat/io/io_error.hpp"
#include "vandrel/dat/io/read_error.hpp"

namespace vandrel::dat {

enum class DatErrorKind {
  Io,
  BinRead,
  NotFound,
  DuplicateId,
  DuplicateNamespacedId,
  InvalidMagic,
  UnsupportedVersion,
  InvalidNamespace,
  Corruption,
  DecompressionFailed,
  PathError,
  // A lookup without a namespace in an archive of several.
  NamespaceRequired,
  Other,
  // Memory for the work could not be had.
  OutOfMemory,
  // A path that names no archive: no known extension and no sibling, or not
  // a regular file. The message is the text given.
  NotAnArchive,
  // An entry whose namespace and id an earlier entry of the index already has.
  RepeatedEntry,
  // Writing an output failed or was refused. The message is the text given:
  // the writer's own or the system's error text.
  Output,
  // Another error in the context of a larger task: the context is the
  // message, the other error its first cause.
  Context,
  // A namespace was given for an archive that carries its own labels (or a
  // DAT archive whose dataset has one).
  NamespaceNotApplicable,
  // A DAT archive whose dataset has no namespace label, and none was given.
  NamespaceMissing,
  // A namespace asked for by its label that the archive does not hold.
  NamespaceNotFound,
  // Input that cannot be used as given (a loose file's name, size or form).
  // The message is the text given.
  BadInput,
  // The caller's progress callback asked the operation to stop.
  Stopped,
};

class DatError {
 public:
  // Conversions that let I/O and record read errors propagate unwrapped.
  DatError(IoError error) : kind_(DatErrorKind::Io), payload_(error) {}
  DatError(ReadError error) : kind_(DatErrorKind::BinRead), payload_(std::move(error)) {}

  static DatError not_found(std::uint32_t file_id);
  static DatError duplicate_id(std::uint32_t file_id);
  static DatError duplicate_namespaced_id(std::string namespace_label, std::uint32_t file_id);
  static DatError invalid_magic(std::string format);
  static DatError unsupported_version(std::uint32_t version);
  static DatError invalid_namespace(std::string text);
  static DatError corruption(std::string text);
  static DatError decompression_failed(std::uint32_t file_id);
  static DatError path_error(std::filesystem::path path, IoError source);
  static DatError namespace_required();
  static DatError other(std::string text);
  static DatError not_an_archive(std::string text);
  static DatError repeated_entry();
  static DatError output(std::string text);
  // An Output error that is a refusal to write ("Refusing to …"): it names
  // what it is about already.
  static DatError refusal(std::string text);
  // "Namespace {label} is not in the archive".
  static DatError namespace_not_found(std::string label);
  // Made without allocating.
  static DatError out_of_memory();
  // `cause` in the context `message` ("Failed to read entry …").
  static DatError in_context(std::string message, DatError cause);
  static DatError namespace_not_applicable(std::filesystem::path archive);
  static DatError namespace_missing(std::filesystem::path archive);
  // The same of a directory of loose files, in its own words: one holding a
  // note of its namespace, and one holding files but no note.
  static DatError namespace_not_applicable_to_directory(std::filesystem::path dir);
  static DatError namespace_missing_in_directory(std::filesystem::path dir);
  static DatError bad_input(std::string text);
  // "Stopped at the caller's request".
  static DatError stopped();

  DatErrorKind kind() const { return kind_; }
  // The file id of NotFound, DuplicateId, DuplicateNamespacedId and DecompressionFailed.
  std::optional<std::uint32_t> file_id() const;
  // The wrapped I/O error of Io and PathError.
  const IoError* io_error() const;
  // The wrapped record read error of BinRead.
  const ReadError* read_error() const;
  // The error under the context of Context.
  const DatError* cause() const;
  // The archive or directory of NamespaceNotApplicable and NamespaceMissing.
  const std::filesystem::path* archive_path() const;
  // Whether that path is a directory of loose files.
  bool about_directory() const;
  // Whether this is a refusal (see refusal()).
  bool is_refusal() const;

  // The fixed message of the kind, with its payload.
  std::string message() const;
  // The texts of the underlying errors, outermost first: the I/O error of Io
  // and PathError, the read error of BinRead, nothing otherwise.
  std::vector<std::string> causes() const;
  // "NotFound(18)", "PathError { path: …, source: … }": for developers only.
  std::string debug() const;

 private:
  struct IdAndLabel {
    std::string label;
    std::uint32_t file_id;
  };
  struct PathAndSource {
    std::filesystem::path path;
    IoError source;
  };
  struct InContext {
    std::string message;
    std::shared_ptr<const DatError> cause;
  };
  struct DirectoryPath {
    std::filesystem::path path;
  };
  struct Refusal {
    std::string text;
  };
  using Payload = std::variant<IoError, ReadError, std::uint32_t, std::string, IdAndLabel,
                               PathAndSource, InContext, std::filesystem::path, DirectoryPath,
                               Refusal>;

  DatError(DatErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  DatErrorKind kind_;
  Payload payload_;
};

// The text of an error report, as the command line prints it after "Error: ":
// the message, then "\n\nCaused by:" and the causes (one indented by four
// spaces, several numbered in a five-wide field, lines of a cause indented
// alike), without a final line feed.
std::string report_text(std::string_view message, std::span<const std::string> causes);
// The error's message and causes so.
std::string report_text(const DatError& error);

// The error in one plain line, for our own front ends' messages (an
// exception's text, a warning, a skip line) where the framed report does not
// fit: the message, then each cause after ": " (a record read error as
// ReadError::line() gives it), a final full stop dropped before a cause; no
// terminal escapes, no line feed.
std::string one_line_text(const DatError& error);
// The same after the archive's file and the entry it was reading:
// "{file}: {entry}: {one_line_text}" (without the entry when it is empty).
std::string read_error_line(std::string_view file, std::string_view entry, const DatError& error);
// Whether a record read error (BinRead) is the error or one of its causes.
bool holds_read_error(const DatError& error);

template <class T>
using DatResult = std::expected<T, DatError>;

}  // namespace vandrel::dat

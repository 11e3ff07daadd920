/*
 * Builds, queries and prints DatError values, each a kind paired with a payload variant whose
 * alternative decides what the accessors return. Factories choose the pair, and accessors pick
 * ids, I/O and read errors, causes and paths out of the payload. message gives one error's text,
 * while causes follows the chain of context errors down to its innermost I/O or read error. The
 * report and one-line formatters join those texts for display.
 */
#include "vandrel/dat/io/error.hpp"

#include <fmt/format.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/records/text_encoding.hpp"

namespace vandrel::dat {

// Id kinds store the bare u32, which file_id and message read back.
DatError DatError::not_found(std::uint32_t file_id) {
  return {DatErrorKind::NotFound, file_id};
}
DatError DatError::duplicate_id(std::uint32_t file_id) {
  return {DatErrorKind::DuplicateId, file_id};
}
DatError DatError::duplicate_namespaced_id(std::string namespace_label, std::uint32_t file_id) {
  return {DatErrorKind::DuplicateNamespacedId, IdAndLabel{std::move(namespace_label), file_id}};
}
DatError DatError::invalid_magic(std::string format) {
  return {DatErrorKind::InvalidMagic, std::move(format)};
}
DatError DatError::unsupported_version(std::uint32_t version) {
  return {DatErrorKind::UnsupportedVersion, version};
}
DatError DatError::invalid_namespace(std::string text) {
  return {DatErrorKind::InvalidNamespace, std::move(text)};
}
DatError DatError::corruption(std::string text) {
  return {DatErrorKind::Corruption, std::move(text)};
}
DatError DatError::decompression_failed(std::uint32_t file_id) {
  return {DatErrorKind::DecompressionFailed, file_id};
}
// The path and the I/O error travel together, so io_error can return the source while message
// still names the path.
DatError DatError::path_error(std::filesystem::path path, IoError source) {
  return {DatErrorKind::PathError, PathAndSource{std::move(path), source}};
}
DatError DatError::not_an_archive(std::string text) {
  return {DatErrorKind::NotAnArchive, std::move(text)};
}

// These kinds carry an empty string only to fill the payload; their text is fixed in message, and
// debug prints their bare name.
DatError DatError::repeated_entry() { return {DatErrorKind::RepeatedEntry, std::string()}; }
DatError DatError::output(std::string text) { return {DatErrorKind::Output, std::move(text)}; }
// A refusal shares the Output kind with other output errors and is told apart only by its Refusal
// payload, which is_refusal tests.
DatError DatError::refusal(std::string text) {
  return {DatErrorKind::Output, Refusal{std::move(text)}};
}

DatError DatError::namespace_required() { return {DatErrorKind::NamespaceRequired, std::string()}; }
DatError DatError::namespace_not_found(std::string label) {
  return {DatErrorKind::NamespaceNotFound, std::move(label)};
}

DatError DatError::bad_input(std::string text) { return {DatErrorKind::BadInput, std::move(text)}; }

DatError DatError::other(std::string text) {
  return {DatErrorKind::Other, std::move(text)};
}
DatError DatError::stopped() { return {DatErrorKind::Stopped, std::string()}; }

DatError DatError::out_of_memory() { return {DatErrorKind::OutOfMemory, std::string()}; }
// The cause is held behind a shared pointer, so a chain can nest to any depth and copies of the
// error share one cause.
DatError DatError::in_context(std::string message, DatError cause) {
  return {DatErrorKind::Context,
          InContext{std::move(message), std::make_shared<const DatError>(std::move(cause))}};
}
DatError DatError::namespace_not_applicable(std::filesystem::path archive) {
  return {DatErrorKind::NamespaceNotApplicable, std::move(archive)};
}
DatError DatError::namespace_missing(std::filesystem::path archive) {
  return {DatErrorKind::NamespaceMissing, std::move(archive)};
}
// Same kind as the archive form; the DirectoryPath wrapper is what about_directory and message use
// to choose the directory wording.
DatError DatError::namespace_not_applicable_to_directory(std::filesystem::path dir) {
  return {DatErrorKind::NamespaceNotApplicable, DirectoryPath{std::move(dir)}};
}
DatError DatError::namespace_missing_in_directory(std::filesystem::path dir) {
  return {DatErrorKind::NamespaceMissing, DirectoryPath{std::move(dir)}};
}

std::optional<std::uint32_t> DatError::file_id() const {
  // A version number is stored as the same u32 alternative as a file id, so that kind is excluded.
  if (const auto* id = std::get_if<std::uint32_t>(&payload_);
      id && kind_ != DatErrorKind::UnsupportedVersion) {
    return *id;
  }
  if (const auto* pair = std::get_if<IdAndLabel>(&payload_)) return pair->file_id;
  return std::nullopt;
}

const IoError* DatError::io_error() const {
  if (const auto* io = std::get_if<IoError>(&payload_)) return io;
  // A path error exposes its source, so callers see the I/O failure of both kinds alike.
  if (const auto* path = std::get_if<PathAndSource>(&payload_)) return &path->source;
  return nullptr;
}

const ReadError* DatError::read_error() const { return std::get_if<ReadError>(&payload_); }

const DatError* DatError::cause() const {
  const auto* context = std::get_if<InContext>(&payload_);
  return context ? context->cause.get() : nullptr;
}

// Gives the path for both the archive and directory forms of the namespace errors; other payloads
// give null.
const std::filesystem::path* DatError::archive_path() const {
  if (const auto* dir = std::get_if<DirectoryPath>(&payload_)) return &dir->path;
  return std::get_if<std::filesystem::path>(&payload_);
}

bool DatError::about_directory() const { return std::holds_alternative<DirectoryPath>(payload_); }

bool DatError::is_refusal() const { return std::holds_alternative<Refusal>(payload_); }

std::string DatError::message() const {
  // These helpers assume the kind's usual payload; each case below uses the alternative its
  // factory stores.
  auto text = [&] { return std::get<std::string>(payload_); };
  auto id = [&] { return std::get<std::uint32_t>(payload_); };
  switch (kind_) {
    case DatErrorKind::Io:
      return fmt::format("IO error: {}", std::get<IoError>(payload_).text());
    case DatErrorKind::BinRead:
      return fmt::format("Binary read error: {}", std::get<ReadError>(payload_).text());
    case DatErrorKind::NotFound:
      return fmt::format("File ID {:08X} not found in provider", id());
    case DatErrorKind::DuplicateId:
      return fmt::format("Duplicate File ID {:08X} detected", id());
    case DatErrorKind::DuplicateNamespacedId: {
      const auto& pair = std::get<IdAndLabel>(payload_);
      return fmt::format("Duplicate namespaced file {}:{:08X} detected", pair.label, pair.file_id);
    }
    case DatErrorKind::InvalidMagic:
      return fmt::format("Invalid magic for format: {}", text());
    case DatErrorKind::UnsupportedVersion:
      return fmt::format("Unsupported version: {}", id());
    case DatErrorKind::InvalidNamespace:
      return fmt::format("Invalid namespace: {}", text());
    case DatErrorKind::Corruption:
      return fmt::format("Corruption detected: {}", text());
    case DatErrorKind::DecompressionFailed:
      return fmt::format("Failed to recover compressed file {:08X}", id());
    case DatErrorKind::PathError: {
      const auto& path = std::get<PathAndSource>(payload_);
      // A path that is not UTF-8 shows U+FFFD where its bytes are not.
      return fmt::format("Failed to open file at {}: {}",
                         decode_as(TextEncoding::Utf8, as_bytes(path.path.native())),
                         path.source.text());
    }
    case DatErrorKind::NamespaceRequired:
      // Printed as the catch-all kind it once was.
      return "Other error: VRA v2 archive contains multiple namespaces; explicit namespace lookup "
             "is required";
    case DatErrorKind::Other:
      return fmt::format("Other error: {}", text());
    case DatErrorKind::OutOfMemory:
      return "out of memory";
    case DatErrorKind::NotAnArchive:
    case DatErrorKind::Output:
      // A refusal's text is printed as it stands, with no prefix.
      if (const auto* refusal = std::get_if<Refusal>(&payload_)) return refusal->text;
      return text();
    case DatErrorKind::BadInput:
      return text();
    case DatErrorKind::RepeatedEntry:
      return "occurs twice in the index";
    case DatErrorKind::Context:
      // Only the context message; the cause's text comes from causes, not from here.
      return std::get<InContext>(payload_).message;
    case DatErrorKind::NamespaceNotApplicable:
      if (about_directory()) {
        return fmt::format("A namespace applies only to a directory of loose files without a "
                           "note of its namespace; {} has one",
                           quote(archive_path()->native()));
      }
      return fmt::format("A namespace applies only to a DAT archive whose dataset has no "
                         "namespace label; {} is not one",
                         quote(archive_path()->native()));
    case DatErrorKind::NamespaceMissing:
      if (about_directory()) {
        return fmt::format("{} holds loose files but no note of their namespace (unpack "
                           "writes one in .vandrel/)",
                           quote(archive_path()->native()));
      }
      return fmt::format("The dataset of {} has no namespace label",
                         quote(archive_path()->native()));
    case DatErrorKind::NamespaceNotFound:
      return fmt::format("Namespace {} is not in the archive", text());
    case DatErrorKind::Stopped:
      return "Stopped at the caller's request";
  }
  // Reached only for a kind value outside the enumerators.
  return {};
}

// Goes depth first down the context chain: each inner error's message, followed by that error's
// own causes. It ends with the raw text of the innermost error's read or I/O error, if it has one.
std::vector<std::string> DatError::causes() const {
  if (const auto* inner = cause()) {
    std::vector<std::string> texts{inner->message()};
    for (auto& text : inner->causes()) texts.push_back(std::move(text));
    return texts;
  }
  if (const auto* read = read_error()) return {read->text()};
  if (const auto* io = io_error()) return {io->text()};
  return {};
}

std::string DatError::debug() const {
  // Indexed by the kind's numeric value, so the names must stay in the enumerators' declared
  // order.
  static constexpr const char* kNames[] = {
      "Io",         "BinRead",         "NotFound",           "DuplicateId",
      "DuplicateNamespacedId", "InvalidMagic", "UnsupportedVersion", "InvalidNamespace",
      "Corruption", "DecompressionFailed", "PathError", "NamespaceRequired", "Other",
      "OutOfMemory", "NotAnArchive", "RepeatedEntry", "Output", "Context",
      "NamespaceNotApplicable", "NamespaceMissing", "NamespaceNotFound", "BadInput", "Stopped"};
  const char* name = kNames[static_cast<int>(kind_)];
  // These kinds carry no meaningful payload, so only the name is printed.
  if (kind_ == DatErrorKind::NamespaceRequired || kind_ == DatErrorKind::OutOfMemory ||
      kind_ == DatErrorKind::RepeatedEntry || kind_ == DatErrorKind::Stopped) {
    return name;
  }
  return std::visit(
      [&](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, IoError>) {
          return fmt::format("{}({:?})", name, payload.text());
        } else if constexpr (std::is_same_v<T, ReadError>) {
          return fmt::format("{}({:?})", name, payload.text());
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          return fmt::format("{}({})", name, payload);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return fmt::format("{}({:?})", name, payload);
        } else if constexpr (std::is_same_v<T, IdAndLabel>) {
          return fmt::format("{} {{ namespace: {:?}, file_id: {} }}", name, payload.label,
                             payload.file_id);
        } else if constexpr (std::is_same_v<T, InContext>) {
          return fmt::format("{} {{ message: {:?}, cause: {} }}", name, payload.message,
                             payload.cause->debug());
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
          return fmt::format("{}({:?})", name, payload.string());
        } else if constexpr (std::is_same_v<T, Refusal>) {
          return fmt::format("{}({:?})", name, payload.text);
        } else if constexpr (std::is_same_v<T, DirectoryPath>) {
          return fmt::format("{} {{ directory: {:?} }}", name, payload.path.string());
        } else {
          // Any other alternative is printed with its path and source fields.
          return fmt::format("{} {{ path: {:?}, source: {:?} }}", name, payload.path.string(),
                             payload.source.text());
        }
      },
      payload_);
}

// With one cause, the cause is indented four spaces; with several, each is numbered right-aligned
// in five columns. For message X and causes a and b-newline-c, the result is X, a blank line,
// Caused by:, then '    0: a', '    1: b' and '       c', the continuation lining up under the
// text.
std::string report_text(std::string_view message, std::span<const std::string> causes) {
  std::string out(message);
  if (causes.empty()) return out;
  out += "\n\nCaused by:";
  const bool numbered = causes.size() > 1;
  const std::string continuation(numbered ? 7 : 4, ' ');
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += '\n';
    out += numbered ? fmt::format("{:>5}: ", i) : std::string(4, ' ');
    for (char c : causes[i]) {
      out += c;
      if (c == '\n') out += continuation;
    }
  }
  return out;
}

std::string report_text(const DatError& error) {
  const std::vector<std::string> causes = error.causes();
  return report_text(error.message(), causes);
}

namespace {

// A message or cause as one part of a line.
std::string line_part(std::string_view text) {
  // Every control character, newlines included, and DEL become spaces, so the text stays on one
  // line.
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
  }
  return out;
}

}  // namespace

// Walks from the error through each cause, joining the texts with ': ' and dropping one trailing
// period before each join. A context 'Reading index.' over a corruption gives 'Reading index:
// Corruption detected: ...'.
std::string one_line_text(const DatError& error) {
  std::string out;
  for (const DatError* at = &error; at; at = at->cause()) {
    if (!out.empty()) {
      if (out.ends_with('.')) out.pop_back();
      out += ": ";
    }
    if (const ReadError* read = at->read_error()) {
      // Read errors use their single-line form in place of message.
      out += "Binary read error: " + read->line();
    } else {
      out += line_part(at->message());
    }
  }
  return out;
}

std::string read_error_line(std::string_view file, std::string_view entry, const DatError& error) {
  // An empty entry name drops its part, giving file: error instead of file: : error.
  if (entry.empty()) return fmt::format("{}: {}", line_part(file), one_line_text(error));
  return fmt::format("{}: {}: {}", line_part(file), entry, one_line_text(error));
}

// Follows the same cause chain as one_line_text, so a read error wrapped in any depth of context
// still counts.
bool holds_read_error(const DatError& error) {
  for (const DatError* at = &error; at; at = at->cause()) {
    if (at->read_error()) return true;
  }
  return false;
}

}  // namespace vandrel::dat

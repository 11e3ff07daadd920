/*
 * Text helpers for paths and raw names: quoting byte strings for display, and taking apart or
 * replacing file-name extensions and stems. The path-object helpers work on filename(), while
 * file_name_of and file_stem_of work on plain strings split at '/'.
 */
#include "vandrel/dat/io/path_text.hpp"

#include <fmt/format.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/records/text_encoding.hpp"

namespace vandrel::dat {

std::string quote(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    const auto next = next_utf8(as_bytes(bytes));
    // A byte that does not start valid UTF-8 is shown as \xHH, and the scan resumes at the next
    // byte, so any input can be quoted.
    if (!next.ok) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
      continue;
    }
    const char32_t c = next.value;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(bytes.substr(0, next.length));
        }
    }
    bytes.remove_prefix(next.length);
  }
  out += '"';
  return out;
}

std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A leading dot alone is not an extension: ".profile" gives none, "a.tar.gz" gives "gz", and
  // "a." gives an empty one.
  if (name.empty() || name == "." || name == ".." || dot == std::string::npos || dot == 0) {
    return std::nullopt;
  }
  return name.substr(dot + 1);
}

bool has_extension(const std::filesystem::path& path, std::string_view lower_ext) {
  const auto ext = extension_of(path);
  if (!ext || ext->size() != lower_ext.size() || check_utf8(as_bytes(*ext))) return false;
  for (std::size_t i = 0; i < ext->size(); ++i) {
    char c = (*ext)[i];
    // Only ASCII letters are folded, so lower_ext must already be lower case to match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_ext[i]) return false;
  }
  return true;
}

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return path;
  std::string stem = name;
  // The old extension and its dot are cut off: "a.txt" with "bin" gives "a.bin", while ".profile"
  // gives ".profile.bin".
  if (auto old = extension_of(path)) stem.resize(name.size() - old->size() - 1);
  return path.parent_path() / (stem + "." + std::string(ext));
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    // Empty pieces from repeated or trailing slashes are skipped, and so is ".", so "a/b/./" gives
    // "b"; a last real piece of ".." yields no name.
    if (last.empty() || last == ".") continue;
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

std::optional<std::string_view> file_stem_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // Only the last extension is dropped: "x.tar.gz" gives "x.tar", while ".hidden" stays whole.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

}  // namespace vandrel::dat

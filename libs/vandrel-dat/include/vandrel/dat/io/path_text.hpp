#pragma once
// Paths as the archives and their messages name them: extensions compared
// in any ASCII case, siblings with another extension, and text or path bytes
// quoted for a message.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel::dat {

// Text or path bytes in double quotes with backslash escapes: \" \\ \n \r \t \0,
// other control characters as \u{…}, bytes that are not UTF-8 as \xNN.
std::string quote(std::string_view bytes);

// The final component's extension: the text after its last dot, unless that
// dot starts the name; a name ending in a dot has an empty extension.
std::optional<std::string> extension_of(const std::filesystem::path& path);
// Whether the extension is `lower_ext` in any ASCII case.
bool has_extension(const std::filesystem::path& path, std::string_view lower_ext);
// The path with its extension replaced, or appended when it has none.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext);

// The final component of a path, ignoring trailing slashes and "." components;
// none for a path without one (empty, "/", ".") or ending in "..".
std::optional<std::string_view> file_name_of(std::string_view path);
// The file name without its extension: the text before its last dot, unless
// that dot starts the name.
std::optional<std::string_view> file_stem_of(std::string_view path);

}  // namespace vandrel::dat

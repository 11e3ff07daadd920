# Writes OUTPUT: a C++ source holding every file of ASSETS_DIR as bytes,
# looked up by name with vandrel::serve::find_asset.
file(GLOB names RELATIVE "${ASSETS_DIR}" "${ASSETS_DIR}/*")
list(SORT names)
set(body "")
set(table "")
set(n 0)
foreach(name IN LISTS names)
  file(READ "${ASSETS_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char asset_${n}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", {reinterpret_cast<const char*>(asset_${n}), ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from the files under assets/: do not edit.
#include \"assets.hpp\"

#include <array>
#include <utility>

namespace vandrel::serve {
namespace {
${body}
const std::pair<std::string_view, std::string_view> kAssets[] = {
${table}};
}  // namespace

std::optional<std::string_view> find_asset(std::string_view name) {
  for (const auto& [asset, bytes] : kAssets) {
    if (asset == name) return bytes;
  }
  return std::nullopt;
}

}  // namespace vandrel::serve
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

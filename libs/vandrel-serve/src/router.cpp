// The routes: a request's decoded path to the reply that answers it. Only
// names the site knows lead anywhere: no path reaches the file system, and
// a "." or ".." segment (however it was encoded) names nothing.

#include <charconv>

#include <fmt/format.h>

#include "assets.hpp"
#include "site.hpp"

namespace vandrel::serve {
namespace {

// Splits the path at each slash and tests every segment, from the one after the leading slash to
// the one after the last slash; "/a/../b" fails on its second segment.
bool safe_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::size_t start = 1;
  // The test uses <= so an empty last segment is still seen: for "/a/" the segments are "a" and
  // "", and start ends at 4.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    // A backslash or NUL byte anywhere in a segment also refuses the path. The view is built with
    // an explicit length of 2 so that it holds the NUL; a bare literal would end at that NUL.
    if (segment == "." || segment == ".." || segment.find_first_of(std::string_view("\\\0", 2)) !=
                                                 std::string_view::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// The content type follows the name's suffix, and any other suffix is served as plain bytes.
std::string_view asset_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// A name the built-in assets lack answers 404 naming it, so "/static/x.png" gives "No page x.png".
Reply asset_reply(std::string_view name) {
  const auto bytes = find_asset(name);
  if (!bytes) return error_reply(404, fmt::format("No page {}", name));
  Reply reply;
  reply.type = asset_type(name);
  reply.body = *bytes;
  return reply;
}

// The space whose directory `rest` begins with (the longest), and what follows it.
Space* find_space(Site& site, std::string_view rest, std::string_view& sub) {
  // The longest space path wins. With spaces "eor" and "eor/portal", the rest "eor/portal/entries"
  // matches both and picks "eor/portal".
  Space* best = nullptr;
  for (auto& space : site.spaces) {
    // A space matches only when its path is followed by a slash in `rest`, so "eor/portal" does
    // not claim "eor/portalx/entries". A rest equal to the bare path does not match either.
    if (rest.size() > space->path.size() && rest.starts_with(space->path) &&
        rest[space->path.size()] == '/' && (!best || space->path.size() > best->path.size())) {
      best = space.get();
    }
  }
  // Past the slash; `sub` is left as it was when no space matches.
  if (best) sub = rest.substr(best->path.size() + 1);
  return best;
}

// Only lowercase letters, digits and underscores are allowed, so a table name cannot bring a slash
// or a dot into the file path built from it.
bool valid_table_name(std::string_view name) {
  return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") ==
                              std::string_view::npos;
}

Reply record_reply(Site& site, Space& space, std::string_view kind, std::string_view arg) {
  const auto not_found = [&] { return error_reply(404, fmt::format("No {} {} in {}", kind, arg, space.path)); };
  if (kind == "weenie") {
    // "0x..." is read as hexadecimal. Anything else must be all decimal digits, at most ten, with
    // the whole argument consumed; "0xZZ" fails both ways.
    const auto wcid = arg.starts_with("0x") ? parse_hex_id(arg) : std::optional<std::uint32_t>();
    std::uint32_t value = wcid.value_or(0);
    if (!wcid && (arg.empty() || arg.size() > 10 ||
                  std::from_chars(arg.data(), arg.data() + arg.size(), value).ptr != arg.data() + arg.size())) {
      return not_found();
    }
    // Weenies are grouped by thousands: id 12345 is read from records/weenies/12/12345.json.
    return view_file_reply(site, fmt::format("{}/records/weenies/{}/{}.json", space.path, value / 1000, value),
                           "application/json");
  }
  if (kind == "landblock") {
    // At most four hex digits, written back as four uppercase digits, so "303" and "0303" both
    // name 0303.json.
    const auto block = parse_hex_id(arg, 4);
    if (!block) return not_found();
    return view_file_reply(site, fmt::format("{}/records/landblocks/{:04X}.json", space.path, *block),
                           "application/json");
  }
  if (kind == "table" && valid_table_name(arg)) {
    return view_file_reply(site, fmt::format("{}/records/{}.jsonl", space.path, arg),
                           "application/x-ndjson", fmt::format("{}.jsonl", arg));
  }
  return not_found();
}

// The exact names "entries" and "spells" come first. Anything else is split at its first slash:
// "tile/0/0/7.png" gives kind "tile" and arg "0/0/7.png".
Reply space_reply(Site& site, Space& space, std::string_view sub, const Query& query) {
  if (sub == "entries") return entries_reply(site, space, query);
  if (sub == "spells") return view_file_reply(site, space.path + "/records/spells.json", "application/json");
  const auto cut = sub.find('/');
  if (cut == std::string_view::npos) return error_reply(404, fmt::format("No page {}", sub));
  const std::string_view kind = sub.substr(0, cut);
  const std::string_view arg = sub.substr(cut + 1);
  if (kind == "entry") return entry_reply(site, space, arg);
  if (kind == "raw" || kind == "native") return raw_reply(site, space, arg, kind == "native");
  if (kind == "tile") return tile_reply(site, space, arg);
  // Kinds not matched above go to record_reply, which answers 404 for names it does not know.
  return record_reply(site, space, kind, arg);
}

}  // namespace

Reply answer(Site& site, std::string_view path, const Query& query) {
  // This runs before any branch, so no route below ever sees a dot segment or a backslash.
  if (!safe_path(path)) return error_reply(404, "No such page");
  if (path == "/" || path == "/index.html") return asset_reply("index.html");
  // The eight characters of "/static/" are cut off, so "/static/app.js" asks for the asset
  // "app.js".
  if (path.starts_with("/static/")) return asset_reply(path.substr(8));
  if (path == "/api/archives") return archives_reply(site);
  // A missing q becomes empty, which search_reply refuses with 400.
  if (path == "/api/search") return search_reply(site, query("q").value_or(""));
  if (path.starts_with("/api/n/")) {
    std::string_view sub;
    // The seven characters of "/api/n/" are cut off. When no space matches, control falls through
    // to the 404 below.
    if (Space* space = find_space(site, path.substr(7), sub)) return space_reply(site, *space, sub, query);
  }
  return error_reply(404, fmt::format("No page {}", path));
}

}  // namespace vandrel::serve

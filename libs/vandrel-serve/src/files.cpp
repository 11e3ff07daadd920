// Files of the archive view as replies: read whole when small, otherwise
// served by range from the view; a file that cannot be read or generated
// answers 500 naming it.

#include <fmt/format.h>

#include "site.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::serve {
namespace {

// Files up to this size are read whole before answering, so that a damaged
// one answers 500 rather than a cut-off body; larger ones stream.
constexpr std::uint64_t kWholeLimit = 16ull << 20;

std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

Reply read_failure(const Site& site, const std::string& path, const dat::DatError& error) {
  std::string file;
  for (const auto& space : site.spaces) {
    if (path.starts_with(space->path + "/")) file = site.archive_of(*space).path().filename().string();
  }
  return error_reply(500, "Could not read " + dat::read_error_line(file, path, error));
}

}  // namespace

Reply error_reply(int status, std::string_view message) {
  Reply reply;
  reply.status = status;
  reply.type = "text/html; charset=utf-8";
  reply.body = fmt::format(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
      "<body><h1>{0}</h1><p class=\"error\">{1}</p><p><a href=\"/\">The archives</a></p></body></html>\n",
      status, html_escape(message));
  return reply;
}

Reply view_file_reply(const Site& site, const std::string& path, std::string_view type,
                      std::string download) {
  mount::ArchiveView& view = *site.view;
  const auto node = view.resolve(path);
  if (!node || view.type(*node) != mount::NodeType::File) {
    return error_reply(404, fmt::format("No file {}", path));
  }
  auto attributes = view.attributes(*node);
  if (!attributes) return read_failure(site, path, attributes.error());
  auto opened = view.open_file(*node);
  if (!opened) return read_failure(site, path, opened.error());
  Reply reply;
  reply.type = type;
  reply.file_name = std::move(download);
  const std::uint64_t size = (*opened)->size();
  if (size > kWholeLimit) {
    reply.file = std::move(*opened);
    return reply;
  }
  reply.body.resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    auto got = (*opened)->read(done, std::as_writable_bytes(std::span(reply.body)).subspan(done));
    if (!got) return read_failure(site, path, got.error());
    if (*got == 0) break;
    done += *got;
  }
  reply.body.resize(done);
  return reply;
}

Reply raw_reply(const Site& site, const Space& space, std::string_view id_text, bool native) {
  const auto id = parse_hex_id(id_text);
  const auto entry = id ? find_entry(space, *id) : std::nullopt;
  if (!entry) return error_reply(404, fmt::format("No entry {} in {}", id_text, space.path));
  const std::string raw_name = fmt::format("{:08X}.{:X}", entry->id, entry->type_code);
  if (native) {
    // Textures and sounds have their native file; anything else is its
    // record unchanged, as extract writes it.
    const auto dir = site.view->resolve(space.path + "/native");
    for (const auto& [ext, type] : {std::pair{"jpg", "image/jpeg"}, std::pair{"wav", "audio/wav"},
                                    std::pair{"bin", "application/octet-stream"}}) {
      const std::string name = fmt::format("{:08X}.{}", entry->id, ext);
      if (dir && site.view->lookup(*dir, name)) {
        return view_file_reply(site, space.path + "/native/" + name, type, name);
      }
    }
    return view_file_reply(site, space.path + "/raw/" + raw_name, "application/octet-stream",
                           fmt::format("{:08X}.bin", entry->id));
  }
  return view_file_reply(site, space.path + "/raw/" + raw_name, "application/octet-stream",
                         raw_name);
}

}  // namespace vandrel::serve

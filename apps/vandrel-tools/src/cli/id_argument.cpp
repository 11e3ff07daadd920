/*
 * Helpers that turn id parsing and archive opening into Reports for the handlers.
 */
#include "commands/commands.hpp"
#include "support/text.hpp"

namespace vandrel::tools {

std::expected<std::uint32_t, Report> parse_id_argument(const std::string& text) {
  auto id = parse_id_auto(text);
  // The Report holds only the parse message, with no further context.
  if (!id) return std::unexpected(Report(std::string(parse_error_message(id.error()))));
  return *id;
}

std::expected<OpenedWithId, Report> open_with_id(const Path& path, const std::string& id_text) {
  auto archive = dat::Archive::open(path);
  // The archive's own Report is passed on unchanged.
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto id = parse_id_argument(id_text);
  if (!id) return std::unexpected(std::move(id.error()));
  return OpenedWithId{std::move(*archive), *id};
}

}  // namespace vandrel::tools

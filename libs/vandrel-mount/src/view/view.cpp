#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "view_state.hpp"

namespace vandrel::mount {
namespace {

// A cause in one plain line: a framed read report's escape sequences and
// control characters left out, its lines trimmed and joined with "; ".
std::string one_line(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {  // ESC [ parameters letter
      for (i += 2; i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i])); ++i) {
      }
    } else if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) {
      plain += static_cast<char>(c);
    }
  }
  std::string out;
  std::string_view rest = plain;
  while (!rest.empty()) {
    const auto cut = rest.find('\n');
    std::string_view line = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

}  // namespace

void ArchiveView::State::notice_once(std::uint64_t key, const std::string& subject,
                                     const dat::DatError& error) {
  if (!options.notice) return;
  {
    std::lock_guard lock(mutex);
    if (!noticed.insert(key).second) return;
  }
  std::string text = one_line(error.message());
  for (const std::string& cause : error.causes()) {
    if (text.find(one_line(cause)) == std::string::npos) text += ": " + one_line(cause);
  }
  options.notice(fmt::format("{}: {}", subject, text));
}

ArchiveView::ArchiveView(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveView::~ArchiveView() = default;

dat::DatResult<std::unique_ptr<ArchiveView>> ArchiveView::open(
    std::span<const dat::Archive* const> archives, ViewOptions options) {
  auto state = std::make_unique<State>(std::move(options));
  state->dirs.emplace_back();
  for (const dat::Archive* archive : archives) {
    if (auto added = add_archive(*state, *archive); !added) return std::unexpected(added.error());
  }
  const auto& wanted = state->options.namespace_label;
  if (wanted && state->namespaces.empty() &&
      std::any_of(archives.begin(), archives.end(), [](const auto* a) { return a->vra() != nullptr; })) {
    if (const dat::NamespaceChoice choice(*wanted); !choice.parsed()) {
      return std::unexpected(choice.parsed().error());
    }
    return std::unexpected(dat::DatError::namespace_not_found(*wanted));
  }
  return std::unique_ptr<ArchiveView>(new ArchiveView(std::move(state)));
}

}  // namespace vandrel::mount

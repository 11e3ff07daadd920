/*
 * Builds the view's state with the root directory first, then adds each archive's layout in order.
 * notice_once reports a file's error only for the first use of its key.
 */
#include <algorithm>

#include "view_state.hpp"

namespace vandrel::mount {
void ArchiveView::State::notice_once(std::uint64_t key, const Node& file, const dat::DatError& error) {
  if (!options.notice) return;
  {
    std::lock_guard lock(mutex);
    // Only the insert is locked, so the callback runs unlocked and a second caller with the same
    // key returns at once.
    if (!noticed.insert(key).second) return;
  }
  options.notice(warning_line(*namespaces[file.ns]->archive, node_path(*this, file), error));
}

ArchiveView::ArchiveView(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveView::~ArchiveView() = default;

dat::DatResult<std::unique_ptr<ArchiveView>> ArchiveView::open(
    std::span<const dat::Archive* const> archives, ViewOptions options) {
  auto state = std::make_unique<State>(std::move(options));
  // Directory index 0 is the root, and it must exist before add_archive adds anything beneath it.
  state->dirs.emplace_back();
  for (const dat::Archive* archive : archives) {
    if (auto added = add_archive(*state, *archive); !added) return std::unexpected(added.error());
  }
  const auto& wanted = state->options.namespace_label;
  // This applies only when a label was asked for, none matched and some archive is a VRA. A label
  // that does not parse is reported as its parse error, not as not found.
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

// Attributes and open files: what a file's size is and how it is read.

#include <cstring>

#include "vandrel/dat/archive/content_size.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "whole.hpp"

namespace vandrel::mount {
namespace {

using State = ArchiveView::State;

// The archive pointer and entry are captured by value, so each run of the producer reads the
// entry's pieces afresh from the archive into the sink. StreamedFile runs it again whenever it
// restarts its stream.
Producer raw_producer(const Namespace& ns, std::uint32_t index) {
  return [archive = ns.archive, entry = ns.entry(index)](const dat::PieceSink& sink) {
    return dat::read_entry_pieces(*archive, entry, sink);
  };
}

// Whether the walk behind a table may read the records it reads whole: each
// must fit the cache, as every record the view holds does.
dat::DatResult<void> table_sources_fit(const State& s, const Namespace& ns, dat::WorldTable table) {
  using T = dat::WorldTable;
  using F = dat::DatFileType;
  // These two tables read no records whole, so no entry needs checking for them.
  if (table == T::Archives || table == T::Entries) return {};
  for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
    const dat::ArchiveEntry e = ns.entry(ns.by_id[k]);
    bool read = false;
    if (table == T::Spells) {
      read = e.id == dat::kSpellTableId;
    } else if (table == T::Landblocks || table == T::Objects) {
      read = e.type_code == static_cast<std::uint32_t>(table == T::Landblocks ? F::Landblock : F::LandblockInfo);
    } else {
      // Any other table reads the entries of the Table type and those whose id has
      // kWeenieTablePrefix as its top byte.
      read = e.type_code == static_cast<std::uint32_t>(F::Table) || e.id >> 24 == dat::kWeenieTablePrefix;
    }
    if (!read) continue;
    // The first record too big for the cache ends the walk, and its error is returned before any
    // line is produced.
    if (auto fits = fits_whole(s, *ns.archive, e); !fits) return std::unexpected(std::move(fits.error()));
  }
  return {};
}

// The label is passed only when the archive is a VRA and the namespace has a nonempty label. The
// lambda holds `s` and `ns` by reference, so the state must outlive every producer made here,
// including those a StreamedFile keeps.
Producer table_producer(State& s, const Node& file) {
  const Namespace& ns = *s.namespaces[file.ns];
  std::optional<std::string> label;
  if (ns.archive->vra() != nullptr && !ns.label.empty()) label = ns.label;
  const auto table = static_cast<dat::WorldTable>(file.key);
  return [&s, &ns, label, table, file](const dat::PieceSink& sink) -> dat::DatResult<void> {
    // The check runs on every run of the producer, so a streamed table checks again each time it
    // restarts.
    if (auto fits = table_sources_fit(s, ns, table); !fits) return fits;
    return table_lines(*ns.archive, label, table, sink, [&s, file](std::string_view notice) {
      // The key mixes the file id with a hash of the text, so each distinct notice for a file is
      // reported once, even when the table is produced again.
      s.notice_once(file.id() ^ std::hash<std::string_view>{}(notice), file,
                    dat::DatError::other(std::string(notice)));
    });
  };
}

// A table's lines: their length found by producing them once, and the
// lines themselves kept when they fit the cache.
dat::DatResult<std::uint64_t> table_size(State& s, const Node& file) {
  // The maker runs only when the cache does not hold the id, and it produces the whole table once,
  // counting every byte.
  auto held = s.cache.get(file.id(), [&]() -> dat::DatResult<Made> {
    auto bytes = std::make_shared<dat::Bytes>();
    std::uint64_t total = 0;
    auto produced = table_producer(s, file)([&](std::span<const std::byte> piece) -> dat::DatResult<void> {
      total += piece.size();
      // Bytes are kept only while the running total stays within the limit. For example, with a
      // limit of 100 and pieces of 60 and 50, the first piece is kept, and the second brings the
      // total to 110, so the kept 60 bytes are dropped and freed.
      if (total <= s.whole_limit()) {
        bytes->insert(bytes->end(), piece.begin(), piece.end());
      } else {
        dat::Bytes().swap(*bytes);
      }
      return {};
    });
    if (!produced) return std::unexpected(std::move(produced.error()));
    {
      std::lock_guard lock(s.mutex);
      // The size is recorded even for a table too big to keep, so its length is known without the
      // bytes.
      s.sizes[file.id()] = total;
    }
    // A table past the limit leaves nothing held under its id.
    if (total > s.whole_limit()) return Made{nullptr, 0};
    return Made{std::move(bytes), total};
  });
  if (!held) return std::unexpected(std::move(held.error()));
  std::lock_guard lock(s.mutex);
  return s.sizes[file.id()];
}

// A raw entry is sized from the archive each time. A table is sized by producing it once. Any
// other kind is generated whole. Both of the last two record their size in `sizes` for later
// calls.
dat::DatResult<std::uint64_t> file_size(State& s, const Node& file) {
  const Namespace& ns = *s.namespaces[file.ns];
  if (file.kind == NodeKind::Raw) return dat::entry_content_size(*ns.archive, ns.entry(file.key));
  {
    std::lock_guard lock(s.mutex);
    if (auto found = s.sizes.find(file.id()); found != s.sizes.end()) return found->second;
  }
  if (file.kind == NodeKind::Table) return table_size(s, file);
  auto content = generate(s, file);
  if (!content) return std::unexpected(std::move(content.error()));
  std::lock_guard lock(s.mutex);
  s.sizes[file.id()] = (*content)->size();
  return (*content)->size();
}

// Raw and table files over the whole limit are streamed. A table within it is served from its
// cached bytes. A raw file within the limit, and every other kind, is generated and held whole.
dat::DatResult<std::unique_ptr<OpenFile>> open_node(State& s, const Node& file) {
  const Namespace& ns = *s.namespaces[file.ns];
  // A read error on a stream is reported under the file's own id, so once per file.
  const auto failed = [&s, file](const dat::DatError& error) {
    s.notice_once(file.id(), file, error);
  };
  if (file.kind == NodeKind::Raw || file.kind == NodeKind::Table) {
    // For a table this also produces it once and fills the cache, which the branch below relies
    // on.
    auto size = file_size(s, file);
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size > s.whole_limit()) {
      Producer producer = file.kind == NodeKind::Raw ? raw_producer(ns, file.key) : table_producer(s, file);
      return std::make_unique<StreamedFile>(std::move(producer), *size, failed);
    }
    if (file.kind == NodeKind::Table) {
      if (Held held = s.cache.find(file.id())) {
        return std::make_unique<WholeFile>(std::static_pointer_cast<const dat::Bytes>(held));
      }
      // Dropped from the cache since its size was found: made again.
      return std::make_unique<StreamedFile>(table_producer(s, file), *size, failed);
    }
  }
  auto content = generate(s, file);
  if (!content) return std::unexpected(std::move(content.error()));
  return std::make_unique<WholeFile>(std::move(*content));
}

// Block and weenie listings add their entries to the fixed subdirectories and build their index on
// first use. A node that is not a Dir reports zero.
std::uint64_t subdirectories(State& s, const Node& node) {
  if (node.kind != NodeKind::Dir) return 0;
  const Dir& dir = s.dirs[node.key];
  if (dir.listing == Listing::Blocks) {
    load_blocks(*s.namespaces[dir.ns]);
    return dir.dirs.size() + s.namespaces[dir.ns]->block_starts.size();
  }
  if (dir.listing == Listing::Weenies) {
    load_weenies(s, dir.ns);
    return dir.dirs.size() + s.namespaces[dir.ns]->weenie_dirs.size();
  }
  return dir.dirs.size();
}

}  // namespace

dat::DatResult<std::size_t> WholeFile::read(std::uint64_t offset, std::span<std::byte> into) {
  // With 10 bytes of content, offset 8 and a 5-byte buffer, 2 bytes are copied. An offset at or
  // past the end gives 0.
  if (offset >= content_->size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(into.size(), content_->size() - offset);
  std::memcpy(into.data(), content_->data() + offset, n);
  return n;
}

dat::DatResult<std::size_t> StreamedFile::read(std::uint64_t offset, std::span<std::byte> into) {
  // The stream and its position are shared by all readers of this file, so reads are serialized.
  // After an error the stream is dropped, so the next read starts over, and the error is reported
  // as well as returned.
  std::lock_guard lock(mutex_);
  auto got = read_locked(offset, into);
  if (!got) {
    stream_.reset();
    failed_(got.error());
  }
  return got;
}

dat::DatResult<std::size_t> StreamedFile::read_locked(std::uint64_t offset, std::span<std::byte> into) {
  // Pieces only move forward, so an offset before the current piece, or no stream at all, means
  // producing again from the start. `piece_at_` is the file offset of `piece_`'s first byte.
  if (!stream_ || offset < piece_at_) {
    stream_ = std::make_unique<PieceStream>(producer_);
    piece_ = {};
    piece_at_ = 0;
  }
  std::size_t given = 0;
  while (given < into.size()) {
    const std::uint64_t at = offset + given;
    if (at >= piece_at_ + piece_.size()) {
      // The piece is done with, and past the last one nothing is held.
      piece_at_ += piece_.size();
      piece_ = {};
      auto next = stream_->next();
      if (!next) return std::unexpected(std::move(next.error()));
      // The stream ended, so fewer bytes than asked are returned, possibly none.
      if (!*next) break;  // the end
      piece_ = **next;
      continue;
    }
    // With piece_at_ 100, a 50-byte piece, offset 120 and a 40-byte buffer, skip is 20 and n is
    // 30. The next piece then gives the remaining 10.
    const std::size_t skip = at - piece_at_;
    const std::size_t n = std::min(into.size() - given, piece_.size() - skip);
    std::memcpy(into.data() + given, piece_.data() + skip, n);
    given += n;
  }
  return given;
}

// A directory reports its subdirectory count, a link the length of its target path, and a file its
// size. A failure to size a file is noticed once under the node's id.
dat::DatResult<Attributes> ArchiveView::attributes(NodeId id) {
  const Node node = Node::from_id(id);
  Attributes attributes;
  attributes.type = node.type();
  if (node.is_dir()) {
    attributes.subdirectories = subdirectories(*state_, node);
    return attributes;
  }
  if (node.is_link()) {
    attributes.size = link_target(id).size();
    return attributes;
  }
  auto size = file_size(*state_, node);
  if (!size) {
    state_->notice_once(id, node, size.error());
    return std::unexpected(std::move(size.error()));
  }
  attributes.size = *size;
  return attributes;
}

dat::DatResult<std::unique_ptr<OpenFile>> ArchiveView::open_file(NodeId id) {
  const Node node = Node::from_id(id);
  if (node.is_dir() || node.is_link()) {
    return std::unexpected(dat::DatError::output(path_of(id) + " is not a file"));
  }
  auto file = open_node(*state_, node);
  if (!file) state_->notice_once(id, node, file.error());
  return file;
}

}  // namespace vandrel::mount

namespace vandrel::mount {

// Attributes are given only when they are cheap, so listing a directory never produces a table or
// generates a document. Otherwise the result is nullopt and the caller asks later.
std::optional<Attributes> ArchiveView::listed_attributes(NodeId id) {
  const Node node = Node::from_id(id);
  State& s = *state_;
  bool cheap = node.is_dir() || node.is_link() || node.kind == NodeKind::Weenie;
  if (node.kind == NodeKind::Raw) {
    const Namespace& ns = *s.namespaces[node.ns];
    const dat::ArchiveEntry entry = ns.entry(node.key);
    // A raw entry is cheap when the archive is not a DAT or the entry is not compressed.
    cheap = ns.archive->dat() == nullptr || !entry.compressed();
  } else if (!cheap) {
    std::lock_guard lock(s.mutex);
    // Any other file is cheap only once its size is already recorded.
    cheap = s.sizes.contains(id);
  }
  if (!cheap) return std::nullopt;
  auto found = attributes(id);
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace vandrel::mount

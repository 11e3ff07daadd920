/*
 * Builds the error a record reader reports. It holds one underlying cause, which is an IoError, an
 * assertion at a byte position, a plain message or a set of failed variants, plus a stack of
 * context entries with source locations. Factory functions set the cause, and add_context and
 * add_field push contexts in the order they are called. Three renderings read the same state:
 * text() gives a framed backtrace, line() gives one log line, and entry_text() gives the body that
 * text() and the variant boxes share. Variant failures hold nested ReadErrors, so rendering
 * recurses into them.
 */
#include "vandrel/dat/io/read_error.hpp"

#include <fmt/format.h>

namespace vandrel::dat {

ReadError::ReadError() = default;
ReadError::ReadError(const ReadError&) = default;
ReadError::ReadError(ReadError&&) noexcept = default;
ReadError& ReadError::operator=(const ReadError&) = default;
ReadError& ReadError::operator=(ReadError&&) noexcept = default;
ReadError::~ReadError() = default;
namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kBoldOff = "\x1b[22m";

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string location_line(const std::source_location& location) {
  return fmt::format("     at {}:{}\n", location.file_name(), location.line());
}

// One boxed variant of the framed "no variants matched" form.
std::string variant_box(const VariantFailure& variant) {
  // The nested error's body is indented so that each of its lines stays inside the box's left
  // rule.
  std::string body = variant.error.entry_text();
  std::string indented;
  for (char c : body) {
    indented += c;
    if (c == '\n') indented += "   ┆";
  }
  // Both rules span 48 columns plus the name's byte count. The top is 23 + 2 + name + 2 + 20 + 1,
  // and the bottom is 47 + name plus its closing ┄, so a 4-byte name gives 52 columns each.
  return fmt::format("   ╭{}┄ {} ┄{}┄\n   ┆\n   ┆{}\n   ╰{}┄", repeat("─", 23), variant.name,
                     repeat("─", 20), indented, repeat("─", 25 + variant.name.size() + 22));
}

}  // namespace

ReadError ReadError::io(IoError error) {
  ReadError e;
  e.kind_ = Kind::Io;
  e.io_ = error;
  return e;
}

ReadError ReadError::assertion(std::string message, std::uint64_t position) {
  ReadError e;
  e.kind_ = Kind::Assertion;
  e.text_ = std::move(message);
  e.position_ = position;
  return e;
}

ReadError ReadError::message(std::string text) {
  ReadError e;
  e.kind_ = Kind::Message;
  e.text_ = std::move(text);
  return e;
}

ReadError ReadError::no_variant(std::uint64_t position, std::vector<VariantFailure> variants) {
  ReadError e;
  e.kind_ = Kind::NoVariant;
  e.position_ = position;
  e.variants_ = std::move(variants);
  return e;
}

ReadError& ReadError::add_context(std::string message, std::source_location location) {
  contexts_.push_back({std::move(message), location});
  return *this;
}

ReadError& ReadError::add_field(std::string_view field, std::string_view record,
                                std::source_location location) {
  return add_context(fmt::format("While parsing field '{}' in {}", field, record), location);
}

std::string ReadError::underlying_plain() const {
  switch (kind_) {
    case Kind::Io:
      return io_.text();
    case Kind::Assertion:
      // An assertion at position 31 reads as its message followed by " at 0x1f".
      return fmt::format("{} at 0x{:x}", text_, position_);
    case Kind::Message:
      return text_;
    case Kind::NoVariant: {
      std::string out = fmt::format("no variants matched at 0x{:x}:", position_);
      for (const auto& variant : variants_) {
        // Each variant's own full text() is nested on its own indented line.
        out += fmt::format("\n  {}: {}", variant.name, variant.error.text());
      }
      return out;
    }
  }
  return {};
}

std::string ReadError::entry_text() const {
  // Without contexts the entry is just the cause, with no numbering and no locations.
  if (contexts_.empty()) return underlying_plain();
  std::string out;
  const bool variant_form = kind_ == Kind::NoVariant;
  std::string underlying;
  if (variant_form) {
    underlying = fmt::format("no variants matched at 0x{:x}...{}\n", position_, kBoldOff);
    for (std::size_t i = 0; i < variants_.size(); ++i) {
      if (i != 0) underlying += '\n';
      underlying += variant_box(variants_[i]);
    }
  } else {
    underlying = underlying_plain();
  }
  out += fmt::format(" 0: {}{}Error: {}{}\n    {}{}{}{}{}\n", kBold, kBold, underlying, kBoldOff,
                     variant_form ? "..." : "       ", kBold, contexts_[0].message, kBoldOff,
                     kBoldOff);
  out += location_line(contexts_[0].location);
  // Contexts after the first are numbered from 1, and each is followed by its source location
  // line.
  for (std::size_t i = 1; i < contexts_.size(); ++i) {
    out += fmt::format(" {}: {}{}{}\n", i, kBold, contexts_[i].message, kBoldOff);
    out += location_line(contexts_[i].location);
  }
  return out;
}

std::string ReadError::line() const {
  std::string out;
  if (kind_ == Kind::NoVariant) {
    out = fmt::format("no variants matched at 0x{:x}", position_);
    for (std::size_t i = 0; i < variants_.size(); ++i) {
      out += fmt::format("{}{}: {}", i == 0 ? " (" : "; ", variants_[i].name,
                         variants_[i].error.line());
    }
    if (!variants_.empty()) out += ')';
  } else {
    out = underlying_plain();
  }
  constexpr std::string_view kWhile = "While parsing ";
  for (std::size_t i = 0; i < contexts_.size(); ++i) {
    std::string_view context = contexts_[i].message;
    // Example: the context "While parsing field 'id' in Stab" ends the line as " (field 'id' in
    // Stab)"; later contexts are joined with ", in ".
    if (context.starts_with(kWhile)) context.remove_prefix(kWhile.size());
    out += i == 0 ? " (" : ", in ";
    out += context;
  }
  if (!contexts_.empty()) out += ')';
  // Nothing a record holds reaches the line as a control character.
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
  }
  return out;
}

std::string ReadError::text() const {
  if (contexts_.empty()) return underlying_plain();
  // The top rule is 20 + 13 + 20 = 53 columns between its ends, matching the 53-column bottom
  // rule.
  return fmt::format("\n ╺{}┅ Backtrace ┅{}╸\n\n{}\n ╺{}╸\n\n", repeat("━", 20), repeat("━", 20),
                     entry_text(), repeat("━", 53));
}

}  // namespace vandrel::dat

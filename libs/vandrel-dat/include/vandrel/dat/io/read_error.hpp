#pragma once
// The error of a record decoder: an underlying failure plus the chain of
// "While parsing field '…' in …" contexts, innermost first.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/dat/io/io_error.hpp"

namespace vandrel::dat {

struct ReadContext {
  std::string message;
  std::source_location location;
};

struct VariantFailure;

class ReadError {
 public:
  enum class Kind {
    Io,         // the byte source failed, usually at its end
    Assertion,  // a checked condition failed at a position
    Message,    // a fixed text, such as "not enough bytes in reader"
    NoVariant,  // every variant of a tagged union failed
  };

  // Defined where VariantFailure, which holds a ReadError, is complete.
  ReadError(const ReadError&);
  ReadError(ReadError&&) noexcept;
  ReadError& operator=(const ReadError&);
  ReadError& operator=(ReadError&&) noexcept;
  ~ReadError();

  static ReadError io(IoError error);
  static ReadError end_of_data() { return io(IoError::end_of_data()); }
  static ReadError assertion(std::string message, std::uint64_t position);
  static ReadError message(std::string text);
  static ReadError no_variant(std::uint64_t position, std::vector<VariantFailure> variants);

  // Appends one context (the next level outwards).
  ReadError& add_context(std::string message,
                         std::source_location location = std::source_location::current());
  // Appends "While parsing field '<field>' in <record>".
  ReadError& add_field(std::string_view field, std::string_view record,
                       std::source_location location = std::source_location::current());

  Kind kind() const { return kind_; }
  const IoError& io_error() const { return io_; }
  const std::vector<ReadContext>& contexts() const { return contexts_; }
  const std::vector<VariantFailure>& variants() const { return variants_; }

  // The plain form without contexts, the framed backtrace form with them.
  std::string text() const;
  // One plain line for our own front ends' messages: the underlying failure,
  // then the fields it was read in, innermost first ("failed to fill whole
  // buffer (field 'count' in Table, in field 'table' in Record)"); no frame,
  // no terminal escapes, no line feed.
  std::string line() const;
  // The numbered entries of the framed form without the frame around them
  // (the plain form when there are no contexts).
  std::string entry_text() const;

 private:
  ReadError();
  std::string underlying_plain() const;

  Kind kind_ = Kind::Io;
  IoError io_ = IoError::end_of_data();
  std::string text_;
  std::uint64_t position_ = 0;
  std::vector<VariantFailure> variants_;
  std::vector<ReadContext> contexts_;
};

struct VariantFailure {
  std::string name;
  ReadError error;
};

}  // namespace vandrel::dat

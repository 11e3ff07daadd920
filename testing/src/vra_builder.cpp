#include "vandrel/testing/vra_builder.hpp"

#include "vandrel/testing/dat_builder.hpp"

namespace vandrel::testing {
namespace {

void append_label(std::string& out, const std::string& label) {
  std::string field = label.substr(0, 32);
  field.resize(32, '\0');
  out += field;
}

}  // namespace

std::string VraImage::build() const {
  std::string metadata;
  append_u32(metadata, span_count.value_or(static_cast<std::uint32_t>(spans.size())));
  for (const auto& span : spans) {
    append_label(metadata, span.label);
    append_u32(metadata, span.start_index);
    append_u32(metadata, span.entry_count);
  }
  std::string index;
  for (const auto& e : entries) {
    append_label(index, e.label);
    append_u32(index, e.file_id);
    append_u32(index, e.type_id);
    append_u64(index, e.offset);
    append_u32(index, e.size);
    append_u32(index, e.comp_size);
    index += static_cast<char>(e.flags);
    index += std::string(3, '\0');
  }
  std::string out = magic.substr(0, 4);
  out.resize(4, '\0');
  append_u32(out, version);
  append_u32(out, entry_count.value_or(static_cast<std::uint32_t>(entries.size())));
  append_u64(out, index_offset.value_or(24 + data.size() + metadata.size()));
  append_u32(out, metadata_size.value_or(static_cast<std::uint32_t>(metadata.size())));
  out += data;
  out += metadata;
  out += index;
  return out;
}

}  // namespace vandrel::testing

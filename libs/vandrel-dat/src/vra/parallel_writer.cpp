/*
 * Encodes one archive entry for storage: when compression is requested, it tries this thread's
 * encoder into a frame sized by vra_frame_bound. If encode returns no size, the original content
 * is stored uncompressed. content_size always records the input size.
 */
#include "vandrel/dat/vra/parallel_writer.hpp"

namespace vandrel::dat {

EncodedVraEntry encode_vra_entry(const VraStreamEntry& entry, ByteBuffer content, bool compress) {
  EncodedVraEntry encoded;
  encoded.content_size = content.size();
  if (compress) {
    // thread_local gives each thread its own encoder, reused across calls on that thread.
    thread_local VraEntryEncoder encoder;
    // Only the pages the frame reaches are ever touched.
    ByteBuffer frame(vra_frame_bound(content.size()));
    if (auto n = encoder.encode(entry.label, entry.file_id, content.bytes(), frame.writable())) {
      frame.shrink(*n);
      encoded.stored = std::move(frame);
      encoded.compressed = true;
      return encoded;
    }
  }
  encoded.stored = std::move(content);
  return encoded;
}

}  // namespace vandrel::dat

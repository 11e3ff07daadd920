#pragma once
// BoundedServer: httplib's server with each request's line and headers held
// to a fixed number of bytes (httplib bounds each line but not their
// count), read through a stream of this file's own on every connection.

#include <cstddef>

#include <httplib.h>

namespace vandrel::serve {

// The most bytes a request's line and headers may take together.
inline constexpr std::size_t kRequestHeadLimit = 64 * 1024;

class BoundedServer final : public httplib::Server {
 private:
  bool process_and_close_socket(int sock) override;
};

}  // namespace vandrel::serve

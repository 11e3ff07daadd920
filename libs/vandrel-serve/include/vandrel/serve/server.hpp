#pragma once
// Server: a read-only web explorer of one or more archives over HTTP. Every
// document it serves comes from the archive view (vandrel/mount/view.hpp)
// and the record documents of the one record model; the pages are built
// into the library and fetch nothing from elsewhere.
//
//   /                                   the explorer (plain HTML, CSS, JS)
//   /api/archives                       each archive's meta document, each
//                                       namespace with its counts per type
//   /api/n/{ns}/entries?type=&prefix=&offset=&limit=
//                                       index entries, as `list --jsonl` lines
//   /api/n/{ns}/entry/{ID}              one entry, as `info --json`
//   /api/n/{ns}/raw/{ID}                the bytes `export` writes (Range)
//   /api/n/{ns}/native/{ID}             the file `extract` writes (Range)
//   /api/n/{ns}/weenie/{WCID}           as `weenie --json`
//   /api/n/{ns}/spells                  as `spell-export`
//   /api/n/{ns}/landblock/{LLLL}        terrain and static objects
//   /api/n/{ns}/table/{table}           the lines of `dump --table`
//   /api/n/{ns}/tile/{z}/{x}/{y}.png    a 256-pixel map tile at zoom z
//   /api/search?q=                      weenies and spells by id or name
//
// {ns} is the namespace's directory in the view ("eor/portal"). Only GET
// and HEAD are answered; a path holding "." or ".." segments names nothing.
// Responses carry an ETag (nothing changes while serving); a damaged entry
// or record answers 500 with a page naming it, and serving goes on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::serve {

struct ServeOptions {
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: a free port, chosen when binding
  // A VRA archive: only this namespace (as the view takes it).
  std::optional<std::string> namespace_label;
  // Memory for generated documents, decoded records and rendered tiles.
  std::uint64_t cache_bytes = 256ull << 20;
  // Told about each file that could not be read or generated, once.
  std::function<void(const std::string&)> notice;
  // Requests answered at once (each open connection holds one).
  unsigned threads = 64;
};

// An archive served, with the name it is shown under (its file name).
struct ServedArchive {
  const dat::Archive* archive = nullptr;
  std::string name;
};

class Server {
 public:
  // Opens the view of the archives (which must outlive the server) and binds
  // the address: the view's errors, or Io "Could not listen on {address}:{port}".
  static dat::DatResult<std::unique_ptr<Server>> create(std::span<const ServedArchive> archives,
                                                        ServeOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port bound (the chosen one for port 0).
  int port() const;
  // Answers requests until stop(); false when the listening socket failed.
  bool run();
  // Ends run() from any thread (a signal's taker, a test).
  void stop();

  struct State;

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vandrel::serve

// The HTTP adapter: cpp-httplib's server answering GET and HEAD with the
// site's replies, within bounds on requests, threads and time.

#include "vandrel/serve/server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

#include <fmt/format.h>
#include <httplib.h>

#include "assets.hpp"
#include "bounded_server.hpp"
#include "site.hpp"

namespace vandrel::serve {

// The handlers reach this state by the reference captured in configure(), so it must stay at one
// address for the server's life. It is held through a pointer, never moved.
struct Server::State {
  std::unique_ptr<Site> site;
  BoundedServer http;
  // Stays 0 or -1 when binding fails; create() then refuses.
  int port = 0;
  std::uint64_t identity = 0;  // of the archives and pages served
  // These flags let stop() tell a run() that has been entered but is not yet listening from one
  // that is listening or already done.
  std::atomic<bool> entered{false}, finished{false}, stopping{false};  // run()'s course
};

namespace {

// This bounds the buffer allocated for each content-provider call, whatever length httplib asks
// for.
constexpr std::size_t kChunk = 64 * 1024;
constexpr time_t kReadSeconds = 5;
constexpr time_t kWriteSeconds = 30;

std::uint64_t mix(std::uint64_t hash, std::string_view bytes) {
  // Each byte is xored in, then the hash is multiplied, so the order of the bytes changes the
  // result.
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash;
}

// What every ETag depends on: each archive's file (its path, size and
// modification time) and the pages of this build.
std::uint64_t identity_of(const Site& site) {
  // The identity combines each archive's path, size and modification time to the nanosecond, plus
  // the three page assets. Replacing a file or rebuilding the pages changes every ETag; a missing
  // asset adds nothing.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const auto& served : site.archives) {
    struct stat st {};
    ::stat(served.archive->path().c_str(), &st);
    hash = mix(hash, served.archive->path().native());
    hash = mix(hash, fmt::format("{}:{}:{}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  }
  for (const char* page : {"index.html", "app.js", "style.css"}) hash = mix(hash, find_asset(page).value_or(""));
  return hash;
}

// Drops quotes, backslashes and control bytes, so the name cannot close the quoted filename or
// break the header: a"b\n becomes ab.
std::string quoted_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

void write_reply(Reply&& reply, const std::string& etag, httplib::Response& res) {
  // Success keeps httplib's status, which becomes 206 for a range.
  if (reply.status != 200) res.status = reply.status;
  res.set_header("X-Content-Type-Options", "nosniff");
  // Successes carry the ETag with no-cache, so clients revalidate each time. Errors are stored
  // nowhere.
  if (reply.status == 200) {
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "no-cache");
  } else {
    res.set_header("Cache-Control", "no-store");
  }
  if (!reply.file_name.empty()) {
    res.set_header("Content-Disposition", fmt::format("inline; filename=\"{}\"", quoted_name(reply.file_name)));
  }
  if (!reply.file) {
    res.set_content(std::move(reply.body), reply.type);
    return;
  }
  // The file is shared into the provider closure, so it stays open as long as httplib may call for
  // more bytes, including for a range request.
  std::shared_ptr<mount::OpenFile> file = std::move(reply.file);
  res.set_content_provider(
      file->size(), reply.type, [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Each call reads at most 64 KiB starting at httplib's offset; httplib calls again for the
        // rest.
        std::vector<std::byte> buffer(std::min(length, kChunk));
        auto got = file->read(offset, buffer);
        if (!got || *got == 0) return false;  // the connection ends short
        // A false from the sink, such as a closed client, also stops the transfer.
        return sink.write(reinterpret_cast<const char*>(buffer.data()), *got);
      });
}

void handle(Server::State& s, const httplib::Request& req, httplib::Response& res) {
  // The answer depends on the path and the query alone.
  std::uint64_t hash = mix(s.identity, req.path);
  // The "\n" and "=" separators keep a=bc distinct from ab=c. httplib keeps params in a multimap
  // ordered by key, so the order of params in the URL does not change the tag.
  for (const auto& [key, value] : req.params) hash = mix(mix(hash, "\n" + key), "=" + value);
  const std::string etag = fmt::format("\"{:016x}\"", hash);
  // The header must match exactly; a list of tags or a weak tag falls through to a full answer. A
  // match returns before answer() is called, so nothing is read.
  if (req.get_header_value("If-None-Match") == etag) {
    res.status = 304;
    res.set_header("ETag", etag);
    return;
  }
  // This adapts httplib's params to the Query the routes take; a missing param gives nullopt
  // rather than an empty string.
  const auto query = [&req](std::string_view name) -> std::optional<std::string> {
    const std::string key(name);
    if (!req.has_param(key.c_str())) return std::nullopt;
    return req.get_param_value(key.c_str());
  };
  write_reply(answer(*s.site, req.path, query), etag, res);
}

std::string_view status_text(int status) {
  switch (status) {
    case 400: return "Bad request";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 413: return "Request too large";
    case 414: return "Request line too long";
    case 416: return "Range not satisfiable";
    case 431: return "Request headers too large";
    // A status not listed gets a generic phrase: "Server error" for 500 and above, "Refused"
    // otherwise.
    default: return status >= 500 ? "Server error" : "Refused";
  }
}

void configure(Server::State& s, unsigned threads) {
  httplib::Server& http = s.http;
  // The pool holds `threads` workers, and create() passes at least one.
  http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http.set_payload_max_length(0);
  // Only this server on the port: no SO_REUSEPORT, which would share it.
  http.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_read_timeout(kReadSeconds, 0);
  http.set_write_timeout(kWriteSeconds, 0);
  http.set_keep_alive_max_count(1000);
  http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const bool reads = req.method == "GET" || req.method == "HEAD";
    // A GET carries no body, which httplib would leave unread.
    const bool body = (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
                      req.has_header("Transfer-Encoding");
    // Only a GET or HEAD without a body reaches the routes. A Content-Length of "0" counts as no
    // body.
    if (reads && !body) return httplib::Server::HandlerResponse::Unhandled;
    // A read with a body gets 413, and any other method gets 405 with an Allow header. Both close
    // the connection.
    Reply reply = reads ? error_reply(413, "A request to read carries no body")
                        : error_reply(405, fmt::format("Method {} is not allowed: this server only reads", req.method));
    res.status = reply.status;
    if (!reads) res.set_header("Allow", "GET, HEAD");
    res.set_header("Connection", "close");
    res.set_content(std::move(reply.body), reply.type);
    return httplib::Server::HandlerResponse::Handled;
  });
  // httplib's own refusals (a bad request line, a request too large) get a page.
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        // A refusal that already has a body is left as httplib wrote it; only empty ones get a
        // page.
        if (!res.body.empty() || res.content_length_ != 0) return httplib::Server::HandlerResponse::Unhandled;
        Reply reply = error_reply(res.status, status_text(res.status));
        res.set_content(std::move(reply.body), reply.type);
        return httplib::Server::HandlerResponse::Handled;
      }));
  http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
    // The exception itself is dropped, and the client sees only the path it asked for.
    Reply reply = error_reply(500, fmt::format("Could not answer {}", req.path));
    res.status = 500;
    res.set_content(std::move(reply.body), reply.type);
  });
  // Every path goes to handle(); the test shows HEAD answered through this GET route, with no
  // body.
  http.Get("/.*", [&s](const httplib::Request& req, httplib::Response& res) { handle(s, req, res); });
}

}  // namespace

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}
Server::~Server() = default;

dat::DatResult<std::unique_ptr<Server>> Server::create(std::span<const ServedArchive> archives,
                                                       ServeOptions options) {
  auto site = make_site(archives, options);
  if (!site) return std::unexpected(std::move(site.error()));
  auto state = std::make_unique<State>();
  state->site = std::move(*site);
  // Computed once here, so a file changed while serving changes no ETag until the server is
  // created again.
  state->identity = identity_of(*state->site);
  configure(*state, std::max(1u, options.threads));
  // Cleared so that a failed bind reports only its own errno. When the bind sets none, the message
  // carries no reason.
  errno = 0;
  if (options.port == 0) {
    // Port 0 asks the system to choose one; the chosen port, or -1 on failure, becomes the
    // server's port.
    state->port = state->http.bind_to_any_port(options.address);
  } else if (state->http.bind_to_port(options.address, options.port)) {
    state->port = options.port;
  } else {
    state->port = -1;
  }
  if (state->port <= 0) {
    const int saved = errno;
    return std::unexpected(dat::DatError::bad_input(
        fmt::format("Could not listen on {}:{}{}", options.address, options.port,
                    saved ? fmt::format(": {}", std::strerror(saved)) : std::string())));
  }
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

int Server::port() const { return state_->port; }

bool Server::run() {
  state_->entered = true;
  // A stop() that came first skips listening, and run() returns true at once.
  const bool ran = state_->stopping || state_->http.listen_after_bind();
  state_->finished = true;
  return ran;
}

void Server::stop() {
  // httplib stops only a loop already listening: one about to listen is
  // waited for.
  state_->stopping = true;
  // Waits in 1 ms steps only while run() has been entered, has not finished and is not yet
  // listening. Before run() or after it ends, stop() does not wait.
  while (state_->entered && !state_->finished && !state_->http.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->http.stop();
}

}  // namespace vandrel::serve

// The web explorer in-process: a server on an ephemeral loopback port over
// the small world, asked over real sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "vandrel/serve/server.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/world_builder.hpp"

namespace vandrel::serve {
namespace {

using nlohmann::json;

// A running server over the archives at `paths`, stopped at the end.
bool complete(const std::string& answer) {
  // A reply is whole once its head has ended and, if the head names a Content-Length, that many
  // body bytes follow. A head ending at 100 with length 5 needs 109 bytes.
  const auto head = answer.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  const auto length = answer.find("Content-Length: ");
  // A Content-Length found only after the head is body text, not a header, so the head alone
  // suffices.
  if (length == std::string::npos || length > head) return true;
  return answer.size() >= head + 4 + std::stoul(answer.substr(length + 16));
}

class Running {
 public:
  explicit Running(const std::vector<std::filesystem::path>& paths) {
    ::signal(SIGPIPE, SIG_IGN);
    for (const auto& path : paths) {
      auto archive = dat::Archive::open(path);
      EXPECT_TRUE(archive) << archive.error().message();
      archives_.push_back(std::make_unique<dat::Archive>(std::move(*archive)));
    }
    std::vector<ServedArchive> served;
    // Each archive is served under its file name, such as "portal.dat", which error bodies cite.
    for (const auto& a : archives_) served.push_back({a.get(), a->path().filename().string()});
    ServeOptions options;
    // Port 0 lets the system pick a free port, read back through port().
    options.port = 0;
    options.cache_bytes = 4 << 20;
    // Server threads call this, so notices are collected under the mutex.
    options.notice = [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      notices_.push_back(text);
    };
    auto server = Server::create(served, std::move(options));
    EXPECT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    // The server listens on its own thread. The destructor must stop it before joining, or the
    // join would wait forever.
    thread_ = std::thread([this] { server_->run(); });
  }
  ~Running() {
    server_->stop();
    thread_.join();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(10, 0);
    return c;
  }
  int port() const { return server_->port(); }

  // The whole answer to bytes sent as they are over one connection.
  std::string exchange(std::string_view request) const {
    // A raw socket sends the bytes unchanged, so malformed or oversized request lines reach the
    // server as written.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Until the first response is whole (its head and Content-Length bytes).
    while (!complete(answer) && ::poll(&p, 1, 10000) > 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
  }
  std::vector<std::string> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  std::vector<std::unique_ptr<dat::Archive>> archives_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> notices_;
};

class ServerTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Members start in declaration order: the temp dir, then the world written into it, then a
  // server over its portal and cell archives.
  testing::SmallWorld world_ = testing::write_small_world(dir_.path());
  Running server_{{world_.portal, world_.cell}};
};

int status_of(std::string_view answer) {
  // The status is the three digits after "HTTP/1.1 ", or -1 when no status line arrived.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return -1;
  return std::stoi(std::string(answer.substr(9, 3)));
}

TEST_F(ServerTest, ThePathsOutsideTheSiteAndTheMethodsThatWriteAreRefused) {
  struct Case {
    std::string request_line;
    int status;
  };
  // Percent escapes are decoded before routing, so %2e%2e reaches safe_path as ".." and %5c as a
  // backslash. "nowhere" matches no space, zoom 9 is past the levels drawn, and an unknown method
  // like BREW is refused by httplib as a bad request.
  const std::vector<Case> cases = {
      {"GET /../../etc/passwd", 404},
      {"GET /%2e%2e/%2e%2e/etc/passwd", 404},
      {"GET /static/..%2f..%2fetc%2fpasswd", 404},
      {"GET /api/n/eor/portal/../portal/entries", 404},
      {"GET /api/n/eor/%2E%2E/eor/portal/entries", 404},
      {"GET /api/n/eor/portal/raw/..%5c..%5cetc", 404},
      {"GET /etc/passwd", 404},
      {"GET /api/n/eor/nowhere/entries", 404},
      {"GET /api/n/eor/portal/entry/0E999999", 404},
      {"GET /api/n/eor/cell/tile/9/0/0.png", 404},
      {"GET /api/n/eor/portal/entries", 200},
      {"HEAD /api/archives", 200},
      {"POST /api/archives", 405},
      {"PUT /api/n/eor/portal/raw/0E000100", 405},
      {"DELETE /api/archives", 405},
      {"OPTIONS /", 405},
      {"BREW /", 400},
  };
  for (const auto& c : cases) {
    const std::string answer =
        server_.exchange(c.request_line + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_of(answer), c.status) << c.request_line << "\n" << answer.substr(0, 200);
    if (c.status == 405) {
      EXPECT_NE(answer.find("Allow: GET, HEAD"), std::string::npos);
    }
  }
}

TEST_F(ServerTest, OversizedRequestsAreRefusedAndServingGoesOn) {
  const std::string close = "Connection: close\r\n\r\n";
  // A request line beyond 8 KiB, a header line beyond 8 KiB, a body.
  EXPECT_EQ(status_of(server_.exchange("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + close)), 414);
  EXPECT_EQ(status_of(server_.exchange("GET / HTTP/1.1\r\nX: " + std::string(9000, 'b') + "\r\n" + close)), 400);
  EXPECT_EQ(status_of(server_.exchange("GET / HTTP/1.1\r\nContent-Length: 5\r\n" + close + "hello")), 413);
  // Many headers, each short, beyond 64 KiB together.
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 2000; ++i) many += fmt::format("X-{}: {}\r\n", i, std::string(40, 'c'));
  EXPECT_EQ(status_of(server_.exchange(many + close)), 400);
  // After the refusals, a normal request on a new connection is still answered.
  EXPECT_EQ(server_.client().Get("/api/archives")->status, 200);
}

TEST_F(ServerTest, ADamagedRecordAnswers500NamingItAndTheNextRequestIsAnswered) {
  auto client = server_.client();
  // Landblock 0303 is the damaged record in the small world. Its 500 names the archive file and
  // the view path, and the server records exactly one notice.
  auto damaged = client.Get("/api/n/eor/cell/landblock/0303");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->status, 500);
  EXPECT_NE(damaged->body.find("cell.dat: eor/cell/records/landblocks/0303.json: "), std::string::npos)
      << damaged->body;
  EXPECT_EQ(server_.notices().size(), 1u);
  auto next = client.Get("/api/n/eor/cell/landblock/0101");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(json::parse(next->body)["objects"].size(), 3u);
}

TEST_F(ServerTest, DownloadsAnswerRangesAndTagsAndHeadsAsTheirGet) {
  auto client = server_.client();
  auto whole = client.Get("/api/n/eor/portal/raw/0E000101");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "application/octet-stream");
  // The download name is the entry's id in hex, followed by its extension.
  EXPECT_EQ(whole->get_header_value("Content-Disposition"), "inline; filename=\"0E000101.E\"");
  const std::string etag = whole->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());

  // Bytes 2 to 5 inclusive are four bytes: a 206 whose Content-Range gives the whole length.
  auto part = client.Get("/api/n/eor/portal/raw/0E000101", {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole->body.substr(2, 4));
  EXPECT_EQ(part->get_header_value("Content-Range"), fmt::format("bytes 2-5/{}", whole->body.size()));

  // The tag from the whole GET matches, so the reply is 304 with no body.
  auto again = client.Get("/api/n/eor/portal/raw/0E000101", {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->body, "");

  auto head = client.Head("/api/n/eor/portal/raw/0E000101");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // HEAD reports the GET's length but sends no body.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(whole->body.size()));
}

TEST_F(ServerTest, EntriesAreFilteredByTypeAndIdPrefixAndPaged) {
  auto client = server_.client();
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    std::uint64_t total;
  };
  // The type filter reads decimal or hex alike, so 254 and 0xFF match the same entries. total
  // counts every match, while entries hold only the page: with limit 2 and offset 3, two of the
  // five.
  const std::vector<Case> cases = {
      {"prefix=0101", {"0x0101FFFE", "0x0101FFFF"}, 2},
      {"type=254", {"0x0101FFFF", "0x0202FFFF", "0x0303FFFF"}, 3},
      {"type=0xFF&prefix=03", {"0x0303FFFE"}, 1},
      {"limit=2&offset=3", {"0x0303FFFE", "0x0303FFFF"}, 5},
      {"prefix=09", {}, 0},
  };
  for (const auto& c : cases) {
    auto got = client.Get("/api/n/eor/cell/entries?" + c.query);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200) << c.query;
    const json doc = json::parse(got->body);
    std::vector<std::string> ids;
    for (const auto& e : doc["entries"]) ids.push_back(e["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
    EXPECT_EQ(doc["total"], c.total) << c.query;
  }
  // A prefix that is not hexadecimal is refused with 400.
  EXPECT_EQ(client.Get("/api/n/eor/cell/entries?prefix=xyz")->status, 400);
}

TEST_F(ServerTest, SearchFindsWeeniesAndSpellsByIdOrAWordOfTheName) {
  auto client = server_.client();
  const auto search = [&](const std::string& q) {
    auto got = client.Get("/api/search", httplib::Params{{"q", q}}, httplib::Headers{});
    EXPECT_TRUE(got && got->status == 200);
    std::vector<std::pair<std::string, std::uint32_t>> hits;
    const json doc = json::parse(got->body);
    for (const auto& kind : {"weenies", "spells"}) {
      for (const auto& hit : doc[kind]) hits.emplace_back(kind, hit["id"].get<std::uint32_t>());
    }
    return hits;
  };
  using Hits = std::vector<std::pair<std::string, std::uint32_t>>;
  // Searches match words in any case, "0x10" matches by id alone, and spell 7 is found both by its
  // number and by a word of its name.
  EXPECT_EQ(search("sword"), (Hits{{"weenies", 0x20}}));
  EXPECT_EQ(search("CHEST"), (Hits{{"weenies", 0x30}}));
  EXPECT_EQ(search("0x10"), (Hits{{"weenies", 0x10}}));
  EXPECT_EQ(search("7"), (Hits{{"spells", 7}}));
  EXPECT_EQ(search("strike"), (Hits{{"spells", 7}}));
  EXPECT_EQ(search("nothing like it"), Hits{});
}

TEST_F(ServerTest, TilesArePngPicturesKeptOnceMade) {
  auto client = server_.client();
  // Landblock 0x0101 lies at column 1, row 1: near the bottom left of zoom 0.
  auto first = client.Get("/api/n/eor/cell/tile/0/0/7.png");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
  // Bytes 1 to 3 of a PNG file spell "PNG", so this checks the image is a PNG.
  EXPECT_EQ(first->body.substr(1, 3), "PNG");
  auto second = client.Get("/api/n/eor/cell/tile/0/0/7.png");
  EXPECT_EQ(second->body, first->body);
  EXPECT_NE(client.Get("/api/n/eor/cell/tile/0/1/7.png")->body, first->body);
  // The portal namespace has no landblocks, so any tile there answers 404.
  EXPECT_EQ(client.Get("/api/n/eor/portal/tile/0/0/7.png")->status, 404);
}

TEST(ServerDamageTest, ADamagedEntryAnswers500NamingItAndServingGoesOn) {
  testing::TempDir dir;
  testing::DatBuilder::portal()
      .add(0x06000001, "fine")
      .add_raw(0x06000002, std::string("\xFF\xFF\x00\x00garbage", 11), 1)
      .write(dir / "portal.dat");
  Running server({dir / "portal.dat"});
  auto client = server.client();
  // Both the raw and the native form of the damaged entry answer 500 as an HTML page naming it.
  for (const char* url : {"/api/n/eor/portal/raw/06000002", "/api/n/eor/portal/native/06000002"}) {
    auto got = client.Get(url);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 500) << url;
    EXPECT_NE(got->body.find("portal.dat: eor/portal/"), std::string::npos) << got->body;
    EXPECT_EQ(got->get_header_value("Content-Type"), "text/html; charset=utf-8");
  }
  // The undamaged entry in the same archive is still served.
  EXPECT_EQ(client.Get("/api/n/eor/portal/raw/06000001")->body, "fine");
}

TEST(ServerBindTest, AnAddressInUseIsReported) {
  testing::TempDir dir;
  const auto world = testing::write_small_world(dir.path());
  Running first({world.portal});
  auto archive = dat::Archive::open(world.portal);
  ASSERT_TRUE(archive);
  const ServedArchive served[] = {{&*archive, "portal.dat"}};
  ServeOptions options;
  options.port = first.port();
  // Binding to a port the first server holds fails. The error names the address, the port and the
  // system's reason.
  auto second = Server::create(served, options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            fmt::format("Could not listen on 127.0.0.1:{}: Address already in use", first.port()));
}

}  // namespace
}  // namespace vandrel::serve

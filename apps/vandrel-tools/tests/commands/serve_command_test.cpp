// serve over the sample archives: the program started on an ephemeral
// loopback port, each API document compared with what the command that
// prints it writes, and the run ended by a signal.

#if DRAVIK_SERVE

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vandrel/testing/process.hpp"

// Passed to posix_spawn so that the server starts with this test process's environment.
extern char** environ;

namespace vandrel::tools {
namespace {

using nlohmann::json;

// `dravik serve ...` running in the background, its standard output read
// line by line.
class ServeProcess {
 public:
  // Spawns the binary running "serve" in the given directory, with its standard output sent to the
  // write end of a pipe. The child keeps only that end, and the parent keeps only the read end.
  ServeProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child closes its copy of the read end, so the only reader is this object.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {DRAVIK_BINARY, "serve"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, DRAVIK_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  // Kills and reaps the child only if end() has not already waited for it, because end() resets
  // pid_ to -1. The pipe is closed in every case.
  ~ServeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The next line of standard output ("" after 10 s or at its end).
  std::string line() {
    // Reads one byte at a time so that nothing after the newline is consumed. Later output stays
    // in the pipe for the next line() or for end().
    std::string text;
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    // Every byte waits at most 10000 ms. A timeout, an end of file or a failed read returns the
    // partial text read so far.
    while (::poll(&p, 1, 10000) > 0 && ::read(out_, &c, 1) == 1) {
      text += c;
      if (c == '\n') break;
    }
    return text;
  }
  // Sends the signal; the exit status and what standard output held after.
  std::pair<int, std::string> end(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::string rest;
    char buffer[256];
    // Drains the pipe until end of file. The child has already been reaped, so this cannot block
    // on a live writer.
    for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;) rest.append(buffer, got);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), rest};
  }

 private:
  // -1 means there is no child left to kill or wait for.
  pid_t pid_ = -1;
  int out_ = -1;
};

class ServeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Generates the sample archives into the temporary directory. The tests below serve portal.dat
    // and cell.dat from it.
    ASSERT_EQ(testing::run_process({DRAVIK_MAKE_SAMPLES, dir_.path().string()}).status, 0);
  }
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args, {}, dir_.path());
  }
  static int port_of(const std::string& line, const std::string& address) {
    std::smatch m;
    const std::regex startup("Serving 2 archives at http://" + address + ":([0-9]+)/\n");
    EXPECT_TRUE(std::regex_match(line, m, startup)) << line;
    return m.empty() ? 0 : std::stoi(m[1]);
  }
  // Parses text with one JSON document per line, as printed by --jsonl and --objects-jsonl, into a
  // vector that can be compared with an array from the API.
  static std::vector<json> json_lines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  testing::TempDir dir_;
};

TEST_F(ServeCommandTest, EveryDocumentAndDownloadIsWhatTheCommandsWrite) {
  // Port 0 lets the system pick a free port. The startup line is the only place the test can learn
  // which port it was.
  ServeProcess serve({"--port", "0", "portal.dat", "cell.dat"}, dir_.path());
  const int port = port_of(serve.line(), "127\\.0\\.0\\.1");
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  // Flags any response that is missing or not 200. It returns an empty body instead of failing
  // outright, so the comparison that follows also fails and names the URL.
  const auto get = [&](const std::string& url) {
    auto got = client.Get(url);
    EXPECT_TRUE(got && got->status == 200) << url;
    return got ? got->body : std::string();
  };
  // Byte for byte what the command prints.
  const std::vector<std::pair<std::string, std::vector<std::string>>> same = {
      {"/api/n/eor/portal/entry/06000001", {"info", "portal.dat", "0x06000001", "--json"}},
      {"/api/n/eor/cell/entry/a9b4ffff", {"info", "cell.dat", "0xA9B4FFFF", "--json"}},
      {"/api/n/eor/portal/weenie/1235", {"weenie", "portal.dat", "--wcid", "1235", "--json"}},
      {"/api/n/eor/portal/table/weenies", {"dump", "portal.dat", "--table", "weenies"}},
      {"/api/n/eor/cell/table/objects", {"dump", "cell.dat", "--table", "objects"}},
  };
  // These documents must equal the command output byte for byte, including key order and trailing
  // newline.
  for (const auto& [url, command] : same) EXPECT_EQ(get(url), run(command).out) << url;
  // The spell table is compared after parsing, so only its content must match, not its formatting.
  EXPECT_EQ(json::parse(get("/api/n/eor/portal/spells")), json::parse(run({"spell-export", "portal.dat"}).out));

  const json overview = json::parse(get("/api/archives"));
  // The overview lists archives in command-line order: index 0 is portal.dat and index 1 is
  // cell.dat.
  for (const auto& [i, name] : {std::pair{0, "portal.dat"}, std::pair{1, "cell.dat"}}) {
    EXPECT_EQ(overview["archives"][i]["meta"], json::parse(run({"meta", name, "--json"}).out));
  }
  for (const auto& [label, name] : {std::pair{"eor/portal", "portal.dat"}, std::pair{"eor/cell", "cell.dat"}}) {
    // limit=1000 is meant to return every sample entry in one page, so the list matches the full
    // list output.
    const json listed = json::parse(get(fmt::format("/api/n/{}/entries?limit=1000", label)));
    EXPECT_EQ(listed["entries"].get<std::vector<json>>(), json_lines(run({"list", name, "--jsonl"}).out));
  }
  const json block = json::parse(get("/api/n/eor/cell/landblock/A9B4"));
  EXPECT_EQ(block["objects"].get<std::vector<json>>(),
            json_lines(run({"landblock", "cell.dat", "0xA9B4FFFF", "--objects-jsonl"}).out));

  // Each id is checked in two forms: /raw must equal what export writes, and /native must equal
  // what extract writes.
  for (const char* id : {"06000001", "06000002", "0A000001", "0E000002"}) {
    ASSERT_EQ(run({"export", "portal.dat", fmt::format("0x{}", id), "-o", "exported"}).status, 0);
    EXPECT_EQ(get(fmt::format("/api/n/eor/portal/raw/{}", id)), testing::read_file(dir_ / "exported")) << id;
    ASSERT_EQ(run({"extract", "portal.dat", fmt::format("0x{}", id), "-o", "extracted"}).status, 0);
    EXPECT_EQ(get(fmt::format("/api/n/eor/portal/native/{}", id)), testing::read_file(dir_ / "extracted")) << id;
  }
  // The server must exit 0 on SIGTERM and print nothing after its startup line.
  const auto [status, rest] = serve.end(SIGTERM);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rest, "");
}

TEST_F(ServeCommandTest, AVraOfTwoNamespacesIsServedAsTheCommandsReadIt) {
  ASSERT_EQ(run({"convert", "-c", "portal.dat", "cell.dat", "-o", "both.vra"}).status, 0);
  // Two namespaces of one label would share a directory: refused as the mount refuses it.
  const auto twice = run({"serve", "--port", "0", "both.vra", "portal.dat"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("is already another namespace's"), std::string::npos) << twice.err;

  ServeProcess alone({"--port", "0", "both.vra"}, dir_.path());
  const std::string started = alone.line();
  // The port is the text after the last colon. std::stoi stops at the trailing "/".
  httplib::Client other("127.0.0.1", std::stoi(started.substr(started.rfind(':') + 1)));
  auto entry = other.Get("/api/n/eor/cell/entry/A9B4FFFF");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->body, run({"info", "both.vra", "0xA9B4FFFF", "--namespace", "eor/cell", "--json"}).out);
  std::vector<json> listed;
  // The cell namespace is fetched before the portal namespace, so the joined list matches the
  // order that list prints for the archive.
  for (const char* label : {"eor/cell", "eor/portal"}) {
    auto got = other.Get(fmt::format("/api/n/{}/entries?limit=1000", label));
    ASSERT_TRUE(got);
    const json doc = json::parse(got->body);
    for (const auto& e : doc["entries"]) listed.push_back(e);
  }
  EXPECT_EQ(listed, json_lines(run({"list", "both.vra", "--jsonl"}).out));
  EXPECT_EQ(alone.end(SIGTERM).first, 0);
}

TEST_F(ServeCommandTest, EveryInterfaceIsSaidAndAnInterruptEndsTheRun) {
  // Binding to every interface adds a warning line right after the startup line. The loopback
  // client below still reaches the server.
  ServeProcess serve({"--bind", "0.0.0.0", "--port", "0", "portal.dat", "cell.dat"}, dir_.path());
  const int port = port_of(serve.line(), "0\\.0\\.0\\.0");
  EXPECT_EQ(serve.line(),
            "Listening on every network interface (0.0.0.0): anyone who can reach this machine can "
            "read these archives\n");
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<script src=\"/static/app.js\"></script>"), std::string::npos);
  // SIGINT must end the server just as SIGTERM does: status 0 and no further output.
  EXPECT_EQ(serve.end(SIGINT), (std::pair<int, std::string>{0, ""}));
}

TEST_F(ServeCommandTest, ArchivesThatCannotBeServedAreReported) {
  // A missing archive stops the run before startup, so nothing is written to standard output.
  auto missing = run({"serve", "--port", "0", "portal.dat", "missing.dat"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("missing.dat"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");
  ASSERT_EQ(run({"convert", "portal.dat", "-o", "portal.vra"}).status, 0);
  // Asking for a namespace the archive does not hold is an error, not an empty server.
  auto other = run({"serve", "--port", "0", "--namespace", "eor/other", "portal.vra"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("Namespace eor/other is not in the archive"), std::string::npos) << other.err;
}

}  // namespace
}  // namespace vandrel::tools

#endif

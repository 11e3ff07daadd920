// serve: the archives as a read-only web explorer until SIGINT or SIGTERM.

#include <signal.h>
#include <unistd.h>


#include <fmt/format.h>

#include "commands/commands.hpp"
#include "io/standard_output.hpp"
#include "support/ending_signals.hpp"
#include "vandrel/dat/archive/archive.hpp"
#if DRAVIK_SERVE
#include "vandrel/serve/server.hpp"
#endif

namespace vandrel::tools {

#if DRAVIK_SERVE
namespace {

std::string url_host(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

CommandResult run_serve(const Serve& args) {
  std::vector<dat::Archive> archives;
  archives.reserve(args.inputs.size());
  for (const auto& path : args.inputs) {
    auto archive = dat::Archive::open(path);
    if (!archive) return std::unexpected(Report(archive.error()));
    archives.push_back(std::move(*archive));
  }
  std::vector<serve::ServedArchive> served;
  // Pointers into archives are taken only after every push_back, so no reallocation can move them.
  // The server, declared later, is destroyed before archives.
  for (const auto& archive : archives) served.push_back({&archive, archive.path().filename().string()});

  serve::ServeOptions options;
  options.address = args.bind;
  options.port = static_cast<int>(args.port);
  options.namespace_label = args.namespace_label;
  // Megabytes become bytes by shifting 20 bits: 64 becomes 67108864.
  options.cache_bytes = std::uint64_t{args.cache_mb} << 20;
  // From the server's threads: one write per line, straight to the descriptor.
  options.notice = [](const std::string& text) {
    const std::string line = fmt::format("Warning: {}\n", text);
    (void)!::write(2, line.data(), line.size());
  };
  // A client that goes away mid-answer is an error of that answer alone.
  ::signal(SIGPIPE, SIG_IGN);
  // The ending signals are blocked before the server is created; run_until_signal waits on this
  // same set.
  const sigset_t signals = block_ending_signals(/*hangup=*/false);
  auto server = serve::Server::create(served, std::move(options));
  if (!server) return std::unexpected(Report(server.error()));

  print_out("Serving {} archives at http://{}:{}/\n", archives.size(), url_host(args.bind),
            (*server)->port());
  if (args.bind == "0.0.0.0" || args.bind == "::") {
    print_out("Listening on every network interface ({}): anyone who can reach this machine can "
              "read these archives\n", args.bind);
  }
  // Flushed so the banner appears before run blocks for the whole session.
  StandardOutput::get().flush();

  bool ran = false;
  // run blocks until stop is called from the signal side; it returns false when connections could
  // not be accepted.
  run_until_signal(signals, [&] { ran = (*server)->run(); }, [&] { (*server)->stop(); });
  if (!ran) return std::unexpected(Report("The server stopped: it could not accept connections"));
  return {};
}

#else

// Without DRAVIK_SERVE, the command fails every time without opening any archive.
CommandResult run_serve(const Serve&) {
  return std::unexpected(Report("serve is not built into this program (it needs cpp-httplib)"));
}

#endif

}  // namespace vandrel::tools

// serve_load: a bounded load on a running `dravik serve`, for bench/serve.sh.
//   serve_load PORT CLIENTS ROUNDS URL... | @FILE
// Each of CLIENTS threads asks every URL (or every line of FILE) ROUNDS
// times over one keep-alive connection, and the latencies of all requests
// are printed: "requests N errors E p50 X ms p99 Y ms max Z ms".

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: serve_load PORT CLIENTS ROUNDS URL... | @FILE\n");
    return 2;
  }
  const int port = std::stoi(argv[1]);
  const int clients = std::stoi(argv[2]);
  const int rounds = std::stoi(argv[3]);
  std::vector<std::string> urls;
  for (int i = 4; i < argc; ++i) {
    if (argv[i][0] != '@') {
      urls.emplace_back(argv[i]);
      continue;
    }
    std::ifstream in(argv[i] + 1);
    for (std::string line; std::getline(in, line);) urls.push_back(line);
  }
  std::vector<std::vector<double>> times(clients);
  std::vector<int> errors(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      for (int r = 0; r < rounds; ++r) {
        for (const auto& url : urls) {
          const auto start = std::chrono::steady_clock::now();
          auto got = client.Get(url);
          const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
          times[c].push_back(took.count());
          if (!got || got->status != 200) ++errors[c];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  int failed = 0;
  for (int c = 0; c < clients; ++c) {
    all.insert(all.end(), times[c].begin(), times[c].end());
    failed += errors[c];
  }
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) { return all.empty() ? 0.0 : all[std::size_t(q * double(all.size() - 1))]; };
  std::printf("requests %zu errors %d p50 %.3f ms p99 %.3f ms max %.3f ms\n", all.size(), failed, at(0.5),
              at(0.99), all.empty() ? 0.0 : all.back());
  return failed == 0 ? 0 : 1;
}

// A connection's requests read through a buffered stream that gives no more
// than kRequestHeadLimit bytes per request: a head beyond that reads as a
// failed read, which httplib answers 400 (or closes the connection).

#include "bounded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vandrel::serve {
namespace {

constexpr int kReadMs = 5000;
constexpr int kWriteMs = 30000;
constexpr int kKeepAliveMs = 5000;
constexpr int kStopCheckMs = 100;  // how soon a waiting connection sees the server stop

bool wait_for(int sock, short events, int ms) {
  pollfd p{sock, events, 0};
  int ready = 0;
  while ((ready = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return ready > 0 && (p.revents & (events | POLLHUP)) != 0;
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                       : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

class BoundedStream final : public httplib::Stream {
 public:
  explicit BoundedStream(int sock) : sock_(sock) {}

  // A new request begins: what is already buffered counts towards its bound.
  void next_request() { taken_ = end_ - start_; }
  bool buffered() const { return start_ < end_; }

  bool is_readable() const override { return buffered() || wait_for(sock_, POLLIN, kReadMs); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, kWriteMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      if (taken_ >= kRequestHeadLimit || !wait_for(sock_, POLLIN, kReadMs)) return -1;
      ssize_t got = 0;
      while ((got = ::recv(sock_, buffer_, std::min(sizeof buffer_, kRequestHeadLimit - taken_), 0)) < 0 &&
             errno == EINTR) {
      }
      if (got <= 0) return got;
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
      taken_ += end_;
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_ + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  int socket() const override { return sock_; }

 private:
  int sock_;
  char buffer_[4096];
  std::size_t start_ = 0, end_ = 0;
  std::size_t taken_ = 0;  // bytes read for the current request
};

}  // namespace

bool BoundedServer::process_and_close_socket(int sock) {
  // A response's head and body go out at once, not after the client's
  // delayed acknowledgement.
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  BoundedStream stream(sock);
  bool ret = false;
  for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
    // The next request, while the server runs and the client keeps it open.
    bool ready = stream.buffered();
    for (int waited = 0; !ready && waited < kKeepAliveMs && svr_sock_ != INVALID_SOCKET; waited += kStopCheckMs) {
      ready = wait_for(sock, POLLIN, kStopCheckMs);
    }
    if (!ready) break;
    stream.next_request();
    bool closed = false;
    ret = process_request(stream, count == 1, closed, nullptr);
    if (!ret || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace vandrel::serve

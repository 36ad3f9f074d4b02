// The game server's connections: a thread on epoll reads whole requests off non-blocking
// sockets (through OpenSSL when serving HTTPS), workers answer them through httplib's routes.
//
//   Routes           one buffered request through httplib
//   RequestFramer    where a request ends: head, Content-Length or chunked body
//   Transport        plain or TLS reads and writes that never block
//   Loop             accept, read, hand on, write back, deadlines, the connection cap
//   Workers          the pool answering complete requests

#include "server/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/core/log.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// httplib's own default is 5; a game client sends many requests on one connection.
constexpr int kRequestsPerConnection = 1000;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr const char kTimedOut[] =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr const char kHeadTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: "
    "0\r\n\r\n";
constexpr const char kBodyTooLarge[] =
    "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr const char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// One request already in memory, as httplib reads and answers it.
class BufferStream final : public httplib::Stream {
 public:
  BufferStream(const std::string& in, const std::string& ip, int port)
      : in_(in), ip_(ip), port_(port) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = ip_;
    port = port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  std::string& out() { return out_; }

 private:
  const std::string& in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::string ip_;
  int port_;
};

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::size_t> ParseSize(std::string_view s, int base) {
  if (s.empty() || s.size() > 16) return std::nullopt;
  std::size_t value = 0;
  for (char c : s) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::size_t>(base) + static_cast<std::size_t>(digit);
  }
  return value;
}

}  // namespace

// --- Routes ---

std::string Routes::Answer(const std::string& request, const std::string& remote_ip,
                           int remote_port, bool close_connection, bool& close) {
  BufferStream stream(request, remote_ip, remote_port);
  bool closed = false;
  const bool ok = process_request(stream, close_connection, closed, nullptr);
  close = closed || !ok || close_connection;
  return std::move(stream.out());
}

// --- RequestFramer ---

void RequestFramer::Reset() {
  *this = RequestFramer(max_head_, max_body_);
}

void RequestFramer::ReadHead(std::string_view head) {
  // As httplib reads them: the first Content-Length, chunked only when it is the whole value.
  bool has_length = false;
  std::size_t line_start = head.find('\n');
  while (line_start != std::string_view::npos && line_start + 1 < head.size()) {
    const std::size_t next = head.find('\n', line_start + 1);
    const std::string_view line =
        head.substr(line_start + 1, next == std::string_view::npos ? std::string_view::npos
                                                                   : next - line_start - 1);
    line_start = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameText(name, "Transfer-Encoding") && SameText(value, "chunked")) chunked_ = true;
    if (SameText(name, "Expect") && SameText(value, "100-continue")) expects_continue_ = true;
    if (SameText(name, "Content-Length") && !has_length) {
      has_length = true;
      const std::optional<std::size_t> length = ParseSize(value, 10);
      if (!length || *length > max_body_) {
        // Not read: httplib answers from the head (413 past the bound), and the unread body
        // must not pass for the next request.
        close_after_ = true;
      } else {
        content_length_ = *length;
      }
    }
  }
}

RequestFramer::State RequestFramer::Scan(std::string_view buffer) {
  while (true) {
    switch (stage_) {
      case Stage::kHead: {
        // Back three bytes: the blank line may straddle the last call's end.
        const std::size_t from = pos_ >= 3 ? pos_ - 3 : 0;
        const std::size_t end = buffer.find("\r\n\r\n", from);
        if (end == std::string_view::npos || end + 4 > max_head_) {
          pos_ = buffer.size();
          return buffer.size() > max_head_ ? State::kHeadTooLarge : State::kIncomplete;
        }
        body_start_ = end + 4;
        pos_ = body_start_;
        ReadHead(buffer.substr(0, end + 2));
        if (close_after_ && !chunked_) {
          length_ = body_start_;
          stage_ = Stage::kDone;
        } else if (chunked_) {
          close_after_ = false;
          stage_ = Stage::kChunkSize;
        } else {
          stage_ = Stage::kFixedBody;
        }
        break;
      }
      case Stage::kFixedBody:
        if (buffer.size() < body_start_ + content_length_) return State::kIncomplete;
        length_ = body_start_ + content_length_;
        stage_ = Stage::kDone;
        break;
      case Stage::kChunkSize: {
        const std::size_t eol = buffer.find("\r\n", pos_);
        if (eol == std::string_view::npos) {
          // A size line is a few hex digits, perhaps an extension; not kilobytes.
          return buffer.size() - pos_ > 1024 ? State::kMalformed : State::kIncomplete;
        }
        std::string_view line = buffer.substr(pos_, eol - pos_);
        line = Trim(line.substr(0, line.find(';')));
        const std::optional<std::size_t> size = ParseSize(line, 16);
        if (!size) return State::kMalformed;
        if (*size > max_body_ - body_bytes_) return State::kBodyTooLarge;
        body_bytes_ += *size;
        chunk_left_ = *size;
        pos_ = eol + 2;
        trailers_start_ = pos_;
        stage_ = *size == 0 ? Stage::kTrailers : Stage::kChunkData;
        break;
      }
      case Stage::kChunkData: {
        const std::size_t have = std::min(chunk_left_, buffer.size() - pos_);
        pos_ += have;
        chunk_left_ -= have;
        if (chunk_left_ > 0) return State::kIncomplete;
        stage_ = Stage::kChunkEnd;
        break;
      }
      case Stage::kChunkEnd:
        if (buffer.size() < pos_ + 2) return State::kIncomplete;
        if (buffer.substr(pos_, 2) != "\r\n") return State::kMalformed;
        pos_ += 2;
        stage_ = Stage::kChunkSize;
        break;
      case Stage::kTrailers: {
        const std::size_t eol = buffer.find("\r\n", pos_);
        if (eol == std::string_view::npos) {
          return buffer.size() - pos_ > max_head_ ? State::kHeadTooLarge : State::kIncomplete;
        }
        if (eol - trailers_start_ > max_head_) return State::kHeadTooLarge;
        const bool blank = eol == pos_;
        pos_ = eol + 2;
        if (blank) {
          length_ = pos_;
          stage_ = Stage::kDone;
        }
        break;
      }
      case Stage::kDone: return State::kComplete;
    }
  }
}

// --- Loop ---

namespace {

struct SslContextFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

enum class Phase { kHandshake, kIdle, kReading, kBusy, kWriting };

struct Peer {
  std::uint64_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  std::string ip;
  int port = 0;
  Phase phase = Phase::kIdle;
  Clock::time_point deadline;
  Clock::time_point idle_since;
  std::string in;
  std::string out;
  std::size_t out_sent = 0;
  RequestFramer framer;
  int requests = 0;
  bool close_after_write = false;
  bool continue_sent = false;
  bool ssl_wants_write = false;  // a TLS read waits for the socket to take bytes
  bool ssl_wants_read = false;   // a TLS write waits for bytes from the peer
  bool peer_done = false;        // the peer sent its last byte while its answer was being made
  std::uint32_t events = 0;

  Peer(std::size_t head, std::size_t body) : framer(head, body) {}
};

enum class Io { kDone, kWait, kClosed };

struct Job {
  std::uint64_t id;
  std::string request;
  std::string ip;
  int port;
  bool close;
};

struct Done {
  std::uint64_t id;
  std::string answer;
  bool close;
};

constexpr std::uint64_t kListenTag = 0;
constexpr std::uint64_t kWakeTag = 1;

}  // namespace

struct Connections::Loop {
  const Config& config;
  Routes& routes;
  std::unique_ptr<SSL_CTX, SslContextFree> tls;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  bool listening = true;
  // Stop asks for a drain: no new connections, the requests already read are answered, then
  // the loop ends. `stopping` ends the workers once the loop is done with them.
  std::atomic<bool> drain_asked{false};
  bool draining = false;
  Clock::time_point drain_deadline;
  std::atomic<bool> stopping{false};
  std::uint64_t next_id = 2;
  std::unordered_map<std::uint64_t, std::unique_ptr<Peer>> peers;
  Clock::duration idle_timeout;
  Clock::duration request_timeout;
  std::size_t max_peers;

  // Workers.
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<Job> jobs;
  std::vector<Done> done;
  std::vector<std::thread> workers;

  Loop(const Config& c, Routes& r) : config(c), routes(r) {
    auto seconds = [](double s) {
      return std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(std::max(s, 0.001)));
    };
    idle_timeout = seconds(config.idle_timeout_seconds);
    request_timeout = seconds(config.request_timeout_seconds);
    max_peers = static_cast<std::size_t>(std::max(config.max_connections, 1));
  }

  ~Loop() {
    for (auto& [id, peer] : peers) Release(*peer);
    peers.clear();
    if (listen_fd >= 0) ::close(listen_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // --- Setup ---

  engine::Status LoadCertificate() {
    const std::string& cert = config.tls_certificate_file;
    const std::string& key = config.tls_private_key_file;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return engine::Error{"cannot set up TLS"};
    tls.reset(ctx);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      ERR_clear_error();
      tls.reset();
      return engine::Error{"cannot load the certificate " + cert + " with the key " + key};
    }
    return engine::Status::Ok();
  }

  engine::Result<int> Bind() {
    if (!config.tls_certificate_file.empty()) {
      if (engine::Status st = LoadCertificate(); !st) return engine::Error{st.error()};
    }
    const std::string where = config.address + ":" + std::to_string(config.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(config.port);
    if (getaddrinfo(config.address.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
      return engine::Error{"cannot bind " + where};
    }
    for (addrinfo* a = found; a && listen_fd < 0; a = a->ai_next) {
      const int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      const int yes = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
        listen_fd = fd;
      } else {
        ::close(fd);
      }
    }
    freeaddrinfo(found);
    if (listen_fd < 0) return engine::Error{"cannot bind " + where};
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &size);
    const int port = bound.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_fd < 0 || wake_fd < 0) return engine::Error{"cannot wait on sockets"};
    Watch(listen_fd, kListenTag, EPOLLIN, EPOLL_CTL_ADD);
    Watch(wake_fd, kWakeTag, EPOLLIN, EPOLL_CTL_ADD);
    return port;
  }

  void Watch(int fd, std::uint64_t tag, std::uint32_t events, int op) const {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(epoll_fd, op, fd, &ev);
  }

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  // --- Transport ---

  // Appends what the peer sent, up to `limit` bytes buffered.
  Io Receive(Peer& p, std::size_t limit) {
    char chunk[kReadChunk];
    while (p.in.size() < limit) {
      const std::size_t want = std::min(sizeof chunk, limit - p.in.size());
      if (p.ssl) {
        ERR_clear_error();
        const int n = SSL_read(p.ssl, chunk, static_cast<int>(want));
        p.ssl_wants_write = false;
        if (n > 0) {
          p.in.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        const int error = SSL_get_error(p.ssl, n);
        if (error == SSL_ERROR_WANT_READ) return Io::kWait;
        if (error == SSL_ERROR_WANT_WRITE) {
          p.ssl_wants_write = true;
          return Io::kWait;
        }
        return Io::kClosed;
      }
      const ssize_t n = ::recv(p.fd, chunk, want, 0);
      if (n > 0) {
        p.in.append(chunk, static_cast<std::size_t>(n));
        // Short: the socket is empty for now, and epoll says when more comes. Asking again
        // would cost a call per request that only answers EAGAIN.
        if (static_cast<std::size_t>(n) < want) return Io::kWait;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Io::kWait;
      return Io::kClosed;
    }
    return Io::kDone;
  }

  // Sends what is left of `out`.
  Io Flush(Peer& p) {
    while (p.out_sent < p.out.size()) {
      const char* data = p.out.data() + p.out_sent;
      const std::size_t left = p.out.size() - p.out_sent;
      if (p.ssl) {
        ERR_clear_error();
        const int n =
            SSL_write(p.ssl, data, static_cast<int>(std::min<std::size_t>(left, 1 << 30)));
        p.ssl_wants_read = false;
        if (n > 0) {
          p.out_sent += static_cast<std::size_t>(n);
          continue;
        }
        const int error = SSL_get_error(p.ssl, n);
        if (error == SSL_ERROR_WANT_WRITE) return Io::kWait;
        if (error == SSL_ERROR_WANT_READ) {
          p.ssl_wants_read = true;
          return Io::kWait;
        }
        return Io::kClosed;
      }
      const ssize_t n = ::send(p.fd, data, left, MSG_NOSIGNAL);
      if (n > 0) {
        p.out_sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Io::kWait;
      return Io::kClosed;
    }
    p.out.clear();
    p.out_sent = 0;
    return Io::kDone;
  }

  std::size_t ReadLimit() const {
    // One whole request at most: a head, a body, and a chunked body's framing around it.
    return config.max_head_bytes * 2 + config.max_request_bytes + config.max_request_bytes / 4 +
           kReadChunk;
  }

  // --- Peers ---

  void Arm(Peer& p) {
    std::uint32_t events = 0;
    switch (p.phase) {
      case Phase::kHandshake: events = p.ssl_wants_write ? EPOLLOUT : EPOLLIN; break;
      case Phase::kIdle:
      case Phase::kReading:
        if (p.in.size() < ReadLimit()) events |= EPOLLIN;
        if (p.ssl_wants_write || !p.out.empty()) events |= EPOLLOUT;
        break;
      case Phase::kBusy:
        // A plain peer stays watched for reading, so its next request is taken as it comes
        // and the watch is not changed twice for every request.
        if (!p.ssl && !p.peer_done && p.in.size() < ReadLimit()) events |= EPOLLIN;
        if (!p.out.empty()) events |= EPOLLOUT;
        break;
      case Phase::kWriting:
        events = EPOLLOUT;
        if (p.ssl_wants_read) events |= EPOLLIN;
        break;
    }
    if (events != p.events) {
      p.events = events;
      Watch(p.fd, p.id, events, EPOLL_CTL_MOD);
    }
  }

  void Release(Peer& p) {
    if (p.ssl) {
      // Best effort: a peer that does not read is not waited on.
      if (SSL_is_init_finished(p.ssl)) SSL_shutdown(p.ssl);
      SSL_free(p.ssl);
      p.ssl = nullptr;
    }
    ::close(p.fd);
  }

  void Close(std::uint64_t id) {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, it->second->fd, nullptr);
    Release(*it->second);
    peers.erase(it);
    if (!listening && !stopping && !draining) {
      listening = true;
      Watch(listen_fd, kListenTag, EPOLLIN, EPOLL_CTL_MOD);
    }
  }

  // One best-effort attempt at a last answer before closing, without waiting.
  void CloseWith(Peer& p, const char* answer) {
    p.out.assign(answer);
    p.out_sent = 0;
    Flush(p);
    Close(p.id);
  }

  // Makes room for a newcomer: the connection idle the longest goes.
  bool Evict() {
    Peer* oldest = nullptr;
    for (auto& [id, peer] : peers) {
      // The id breaks ties: two accepts may read the same clock tick.
      if (peer->phase == Phase::kIdle &&
          (!oldest ||
           std::tie(peer->idle_since, peer->id) < std::tie(oldest->idle_since, oldest->id))) {
        oldest = peer.get();
      }
    }
    if (!oldest) return false;
    Close(oldest->id);
    return true;
  }

  void Accept() {
    // A bounded batch, so a flood of connections does not starve the peers already in.
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage from{};
      socklen_t size = sizeof from;
      const int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: free one, or stop accepting until a connection closes.
          if (!Evict()) {
            listening = false;
            Watch(listen_fd, kListenTag, 0, EPOLL_CTL_MOD);
          }
        }
        return;
      }
      if (peers.size() >= max_peers && !Evict()) {
        ::close(fd);
        continue;
      }
      const int yes = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto peer = std::make_unique<Peer>(config.max_head_bytes, config.max_request_bytes);
      peer->id = next_id++;
      peer->fd = fd;
      char host[INET6_ADDRSTRLEN] = {};
      if (from.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        peer->port = ntohs(a->sin6_port);
      } else {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        peer->port = ntohs(a->sin_port);
      }
      peer->ip = host;
      const Clock::time_point now = Clock::now();
      peer->idle_since = now;
      if (tls) {
        peer->ssl = SSL_new(tls.get());
        if (!peer->ssl || SSL_set_fd(peer->ssl, fd) != 1) {
          if (peer->ssl) SSL_free(peer->ssl);
          ::close(fd);
          continue;
        }
        peer->phase = Phase::kHandshake;
        peer->deadline = now + request_timeout;
      } else {
        peer->phase = Phase::kIdle;
        peer->deadline = now + idle_timeout;
      }
      Peer& p = *peer;
      peers.emplace(p.id, std::move(peer));
      p.events = EPOLLIN;
      Watch(fd, p.id, p.events, EPOLL_CTL_ADD);
    }
  }

  void Handshake(Peer& p) {
    ERR_clear_error();
    const int n = SSL_accept(p.ssl);
    if (n == 1) {
      p.ssl_wants_write = false;
      p.phase = Phase::kIdle;
      p.idle_since = Clock::now();
      p.deadline = p.idle_since + idle_timeout;
      // Application data may have come with the handshake's last flight.
      Read(p);
      return;
    }
    const int error = SSL_get_error(p.ssl, n);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      Close(p.id);
      return;
    }
    p.ssl_wants_write = error == SSL_ERROR_WANT_WRITE;
    Arm(p);
  }

  void Read(Peer& p) {
    const Io io = Receive(p, ReadLimit());
    if (io == Io::kClosed) {
      Close(p.id);
      return;
    }
    if (p.phase == Phase::kIdle && !p.in.empty()) {
      p.phase = Phase::kReading;
      p.deadline = Clock::now() + request_timeout;
    }
    if (p.phase == Phase::kReading)
      Frame(p);
    else
      Arm(p);
  }

  void Frame(Peer& p) {
    switch (p.framer.Scan(p.in)) {
      case RequestFramer::State::kIncomplete:
        if (p.framer.head_done() && p.framer.expects_continue() && !p.continue_sent) {
          p.continue_sent = true;
          p.out.append(kContinue);
          if (Flush(p) == Io::kClosed) {
            Close(p.id);
            return;
          }
        }
        Arm(p);
        return;
      case RequestFramer::State::kHeadTooLarge: CloseWith(p, kHeadTooLarge); return;
      case RequestFramer::State::kBodyTooLarge: CloseWith(p, kBodyTooLarge); return;
      case RequestFramer::State::kMalformed: CloseWith(p, kBadRequest); return;
      case RequestFramer::State::kComplete: break;
    }
    Job job;
    job.id = p.id;
    job.request = p.in.substr(0, p.framer.length());
    p.in.erase(0, p.framer.length());
    job.ip = p.ip;
    job.port = p.port;
    ++p.requests;
    p.close_after_write = p.framer.close_after();
    job.close = p.close_after_write || p.requests >= kRequestsPerConnection;
    p.framer.Reset();
    p.phase = Phase::kBusy;
    Arm(p);
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    work_ready.notify_one();
  }

  void Answered(Done d) {
    auto it = peers.find(d.id);
    if (it == peers.end()) return;
    Peer& p = *it->second;
    // The front already asked for the body; httplib asks again when it sees the header.
    if (p.continue_sent && d.answer.starts_with(kContinue)) {
      d.answer.erase(0, sizeof kContinue - 1);
    }
    p.continue_sent = false;
    p.close_after_write = p.close_after_write || d.close || draining;
    p.out.append(d.answer);
    p.phase = Phase::kWriting;
    p.deadline = Clock::now() + request_timeout;
    Write(p);
  }

  void Write(Peer& p) {
    const Io io = Flush(p);
    if (io == Io::kClosed || (io == Io::kDone && p.close_after_write)) {
      Close(p.id);
      return;
    }
    if (io == Io::kWait) {
      Arm(p);
      return;
    }
    // Answer taken: wait for the next request, which may be buffered already.
    const Clock::time_point now = Clock::now();
    p.idle_since = now;
    p.phase = p.in.empty() ? Phase::kIdle : Phase::kReading;
    p.deadline = now + (p.in.empty() ? idle_timeout : request_timeout);
    if (p.ssl) {
      // TLS may hold bytes already read off the socket, which epoll does not see.
      Read(p);
    } else if (p.phase == Phase::kReading) {
      // Sent while the last answer was made; a peer that has finished sending is still
      // answered what it sent.
      Frame(p);
    } else if (p.peer_done) {
      Close(p.id);
    } else {
      // A plain socket stayed watched while the answer was made: epoll tells of anything new.
      Arm(p);
    }
  }

  void OnEvent(std::uint64_t id, std::uint32_t events) {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    Peer& p = *it->second;
    switch (p.phase) {
      case Phase::kHandshake: Handshake(p); return;
      case Phase::kIdle:
      case Phase::kReading:
        if (events & EPOLLOUT) {
          if (!p.out.empty()) {
            if (Flush(p) == Io::kClosed) {
              Close(p.id);
              return;
            }
          }
        }
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR) || p.ssl_wants_write) {
          Read(p);
        } else {
          Arm(p);
        }
        return;
      case Phase::kBusy:
        // Only the interim "100 Continue" may still be on its way; a peer gone for good gets
        // no answer.
        if ((events & (EPOLLHUP | EPOLLERR)) || Flush(p) == Io::kClosed) {
          // The answer being made is dropped when it comes back.
          Close(p.id);
          return;
        }
        // What comes now is the next request, kept until this one is answered. A peer that
        // has finished sending still gets its answer; the read after it sees the end.
        if ((events & EPOLLIN) && !p.ssl && Receive(p, ReadLimit()) == Io::kClosed) {
          p.peer_done = true;
        }
        Arm(p);
        return;
      case Phase::kWriting: Write(p); return;
    }
  }

  // Cuts off every peer past its deadline; returns how long until the next one.
  int Sweep() {
    const Clock::time_point now = Clock::now();
    std::vector<std::uint64_t> late;
    std::optional<Clock::time_point> next;
    for (auto& [id, peer] : peers) {
      if (peer->phase == Phase::kBusy) continue;
      if (peer->deadline <= now) {
        late.push_back(id);
      } else if (!next || peer->deadline < *next) {
        next = peer->deadline;
      }
    }
    for (std::uint64_t id : late) {
      Peer& p = *peers.at(id);
      if (p.phase == Phase::kReading) {
        CloseWith(p, kTimedOut);
      } else {
        Close(id);
      }
    }
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 1, 60 * 1000));
  }

  // --- Workers ---

  void Work() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        work_ready.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;  // stopping, every request handed on answered
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Done d{job.id, {}, false};
      d.answer = routes.Answer(job.request, job.ip, job.port, job.close, d.close);
      bool first = false;
      {
        std::lock_guard lock(mutex);
        first = done.empty();
        done.push_back(std::move(d));
      }
      // The loop takes every answer waiting when it wakes: one wake-up for the lot.
      if (first) Wake();
    }
  }

  void Run() {
    // OpenSSL writes to the socket without MSG_NOSIGNAL; a peer gone mid-answer must cost an
    // error on this thread, not the process (the game embeds this server).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int threads = std::max(config.threads, 1);
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
    std::vector<epoll_event> events(256);
    int timeout = -1;
    while (true) {
      if (drain_asked && !draining) StartDrain();
      if (draining) {
        // Done once every request read has been answered, or at the drain's deadline.
        if (peers.empty()) break;
        const Clock::time_point now = Clock::now();
        if (now >= drain_deadline) {
          engine::log::Warn("game server: {} connections still busy at the stop deadline",
                            peers.size());
          break;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(drain_deadline - now).count();
        const int until_deadline = static_cast<int>(std::clamp<long long>(left, 1, 60 * 1000));
        timeout = timeout < 0 ? until_deadline : std::min(timeout, until_deadline);
      }
      const int n = epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
      if (n < 0 && errno != EINTR) {
        engine::log::Error("game server: epoll_wait: {}", std::strerror(errno));
        break;
      }
      for (int i = 0; i < n; ++i) {
        const std::uint64_t tag = events[static_cast<std::size_t>(i)].data.u64;
        if (tag == kListenTag) {
          Accept();
        } else if (tag == kWakeTag) {
          std::uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
        } else {
          OnEvent(tag, events[static_cast<std::size_t>(i)].events);
        }
      }
      std::vector<Done> answered;
      {
        std::lock_guard lock(mutex);
        answered.swap(done);
      }
      for (Done& d : answered) Answered(std::move(d));
      timeout = Sweep();
    }
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
  }

  void Stop() {
    drain_asked = true;
    Wake();
  }

  // No new connection is taken; peers with no request under way, or only part of one, are
  // closed; the ones whose request is being answered are closed once the answer is sent.
  void StartDrain() {
    draining = true;
    drain_deadline = Clock::now() +
                     std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(config.stop_timeout_seconds, 0.0)));
    if (listen_fd >= 0) {
      epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
      ::close(listen_fd);
      listen_fd = -1;
    }
    listening = false;
    std::vector<std::uint64_t> idle;
    for (auto& [id, peer] : peers) {
      if (peer->phase == Phase::kBusy || peer->phase == Phase::kWriting) {
        peer->close_after_write = true;
      } else {
        idle.push_back(id);
      }
    }
    for (std::uint64_t id : idle) Close(id);
  }
};

Connections::Connections(const Config& config, Routes& routes)
    : loop_(std::make_unique<Loop>(config, routes)) {}

Connections::~Connections() = default;

engine::Result<int> Connections::Bind() {
  return loop_->Bind();
}

void Connections::Run() {
  loop_->Run();
}

void Connections::Stop() {
  loop_->Stop();
}

}  // namespace server

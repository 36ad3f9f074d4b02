// Slow, idle and crowding peers against a real game server on 127.0.0.1, and where the
// connections cut a request out of the bytes as they arrive.

#include "server/connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/server.h"

namespace {

namespace fs = std::filesystem;
using Framer = server::RequestFramer;

// --- RequestFramer ---

struct FrameCase {
  const char* what;
  std::string bytes;
  Framer::State state;
  std::size_t length;  // when complete
  bool close_after;
  bool expects_continue;
};

const std::string kHead = "POST /api/vexmoor/v1/?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\n";

std::vector<FrameCase> FrameCases() {
  const std::string fixed = kHead + "Content-Length: 5\r\n\r\nhello";
  const std::string chunked =
      kHead + "Transfer-Encoding: chunked\r\n\r\n5;name=x\r\nhello\r\n3\r\n ok\r\n0\r\n\r\n";
  const std::string trailers =
      kHead + "transfer-encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\nX-Sum: 1\r\n\r\n";
  const std::string oversize = kHead + "Content-Length: 17\r\n\r\n";
  const std::string not_number = kHead + "Content-Length: 5x\r\n\r\n";
  const std::string bare = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  return {
      {"no body", bare + "GET /next", Framer::State::kComplete, bare.size(), false, false},
      {"a declared length, the next request behind it", fixed + "POST /next",
       Framer::State::kComplete, fixed.size(), false, false},
      {"half the declared body", kHead + "Content-Length: 5\r\n\r\nhel", Framer::State::kIncomplete,
       0, false, false},
      {"half the head", kHead + "Content-Len", Framer::State::kIncomplete, 0, false, false},
      {"chunks with an extension", chunked + "POST", Framer::State::kComplete, chunked.size(),
       false, false},
      {"a trailer after the last chunk", trailers, Framer::State::kComplete, trailers.size(), false,
       false},
      {"chunks without the last one", kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n",
       Framer::State::kIncomplete, 0, false, false},
      {"chunks past the body bound",
       kHead + "Transfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n9\r\n",
       Framer::State::kBodyTooLarge, 0, false, false},
      {"a chunk size that is not hex", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       Framer::State::kMalformed, 0, false, false},
      {"a chunk not ended by CRLF", kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY",
       Framer::State::kMalformed, 0, false, false},
      // The head alone goes on, httplib answers 413 or 400, and the unread body is no request.
      {"a declared length past the bound", oversize + "12345678901234567", Framer::State::kComplete,
       oversize.size(), true, false},
      {"a declared length that is no number", not_number + "hello", Framer::State::kComplete,
       not_number.size(), true, false},
      {"a head past its bound", kHead + "X-Pad: " + std::string(400, 'a') + "\r\n\r\n",
       Framer::State::kHeadTooLarge, 0, false, false},
      {"a head asking to continue", kHead + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\nhe",
       Framer::State::kIncomplete, 0, false, true},
  };
}

TEST(RequestFramerTest, FindsTheEndOfOneRequestWhetherItComesWholeOrByteByByte) {
  constexpr std::size_t kMaxHead = 256;
  constexpr std::size_t kMaxBody = 16;
  for (const FrameCase& c : FrameCases()) {
    SCOPED_TRACE(c.what);
    Framer whole(kMaxHead, kMaxBody);
    const Framer::State state = whole.Scan(c.bytes);
    EXPECT_EQ(state, c.state);
    if (state == Framer::State::kComplete) {
      EXPECT_EQ(whole.length(), c.length);
      EXPECT_EQ(whole.close_after(), c.close_after);
    }
    EXPECT_EQ(whole.expects_continue(), c.expects_continue);

    // Byte by byte: the first answer that is not "incomplete" is the same.
    Framer dripped(kMaxHead, kMaxBody);
    Framer::State last = Framer::State::kIncomplete;
    for (std::size_t n = 1; n <= c.bytes.size() && last == Framer::State::kIncomplete; ++n) {
      last = dripped.Scan(std::string_view(c.bytes).substr(0, n));
    }
    EXPECT_EQ(last, c.state);
    if (last == Framer::State::kComplete) {
      EXPECT_EQ(dripped.length(), c.length);
    }

    // After a reset the framer reads the next request from scratch.
    dripped.Reset();
    EXPECT_EQ(dripped.Scan("GET / HTTP/1.1\r\n\r\n"), Framer::State::kComplete);
  }
}

// --- Peers against a real server ---

// A raw TCP peer that writes what it is told and never reads unless asked.
class RawPeer {
 public:
  explicit RawPeer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawPeer() { ::close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }
  void Send(std::string_view bytes) {
    if (!closed_) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // Ends this side's sending, as a client does that has nothing more to ask.
  void ShutWrite() { ::shutdown(fd_, SHUT_WR); }
  // Whether the server has closed this connection; keeps what it said before.
  bool Closed() {
    char buffer[512];
    while (!closed_) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        heard_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closed_ = true;
      } else {
        break;
      }
    }
    return closed_;
  }
  const std::string& heard() const { return heard_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string heard_;
};

enum class Kind { kIdle, kDripHead, kDripBody };

// What a dripping peer sends, one byte at a time: a login that never ends.
std::string DripBytes(Kind kind) {
  std::string head = kHead + "Content-Type: application/x-www-form-urlencoded\r\n";
  if (kind == Kind::kDripHead) return head + "X-Pad: " + std::string(1 << 16, 'a');
  return head + "Content-Length: 60000\r\n\r\n" + std::string(60000, 'a');
}

class SlowPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vexmoor_peers_" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    peers_.clear();
    if (server_) server_->Stop();
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Two workers, so a handful of peers would be enough to hold every one of them.
  server::Config BaseConfig() const {
    server::Config c;
    c.database_path = (dir_ / "game.db").string();
    c.threads = 2;
    return c;
  }

  void Start(const server::Config& c) {
    server_ = std::make_unique<server::Server>(c);
    ASSERT_TRUE(server_->Start().ok());
  }

  void OpenPeers(int count, Kind kind) {
    kind_ = kind;
    for (int i = 0; i < count; ++i) {
      peers_.push_back(std::make_unique<RawPeer>(server_->Port()));
      ASSERT_TRUE(peers_.back()->connected());
    }
    Drip();
  }

  // Every dripping peer sends its next byte.
  void Drip() {
    if (kind_ == Kind::kIdle) return;
    const std::string bytes = DripBytes(kind_);
    for (auto& p : peers_) p->Send(std::string_view(bytes).substr(sent_ % bytes.size(), 1));
    ++sent_;
  }

  // Keeps the peers dripping, a byte every 50 ms each, until `done` holds or the generous bound
  // (only reached when the server is broken) runs out.
  bool DripUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Drip();
    }
    return true;
  }

  // A guest login on a fresh connection, answered on another thread while the peers drip.
  std::future<httplib::Result> LoginAsync(const std::string& device) {
    const int port = server_->Port();
    return std::async(std::launch::async, [port, device] {
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(10);
      client.set_read_timeout(10);
      return client.Post("/api/vexmoor/v1/?action=login", httplib::Params{{"device_id", device},
                                                                          {"platform", "Android"},
                                                                          {"login_type", "GUEST"},
                                                                          {"name", "Guest"}});
    });
  }

  static bool LoggedIn(const httplib::Result& r) {
    if (!r || r->status != 200) return false;
    const auto answer = nlohmann::json::parse(r->body, nullptr, false);
    return answer.is_object() && answer["requestStatus"].value("status", "") == "OK";
  }

  int OpenCount() {
    int open = 0;
    for (auto& p : peers_) open += p->Closed() ? 0 : 1;
    return open;
  }

  fs::path dir_;
  std::unique_ptr<server::Server> server_;
  std::vector<std::unique_ptr<RawPeer>> peers_;
  Kind kind_ = Kind::kIdle;
  std::size_t sent_ = 0;
};

struct PeerCase {
  const char* what;
  Kind kind;
};

const PeerCase kPeerCases[] = {
    {"idle", Kind::kIdle},
    {"dripping a head", Kind::kDripHead},
    {"dripping a body", Kind::kDripBody},
};

// Sixteen times the workers: held one each, they would keep the login waiting until they end
// (dripping) or far past the client's patience (idle, queued behind each other).
TEST_F(SlowPeersTest, ALoginIsAnsweredWhileSlowPeersOutnumberTheWorkers) {
  for (const PeerCase& c : kPeerCases) {
    SCOPED_TRACE(c.what);
    server::Config config = BaseConfig();
    // Longer than any run of this test, so every peer is still open when the login answers.
    config.idle_timeout_seconds = 600;
    config.request_timeout_seconds = 600;
    Start(config);
    OpenPeers(32, c.kind);
    std::future<httplib::Result> login = LoginAsync(std::string("device-") + c.what);
    ASSERT_TRUE(DripUntil(
        [&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(LoggedIn(login.get()));
    EXPECT_EQ(OpenCount(), 32) << "the login was answered before any peer was cut off";
    peers_.clear();
    server_->Stop();
    sent_ = 0;
  }
}

TEST_F(SlowPeersTest, SlowPeersAreCutOffAtTheirDeadlineWhileTheyStillDrip) {
  for (const PeerCase& c : kPeerCases) {
    SCOPED_TRACE(c.what);
    server::Config config = BaseConfig();
    config.idle_timeout_seconds = 0.5;
    config.request_timeout_seconds = 1;
    Start(config);
    OpenPeers(3, c.kind);
    EXPECT_TRUE(DripUntil([&] { return OpenCount() == 0; }));
    if (c.kind != Kind::kIdle) {
      // Mid-request, a peer is told why.
      for (auto& p : peers_) EXPECT_TRUE(p->heard().starts_with("HTTP/1.1 408")) << p->heard();
    }
    std::future<httplib::Result> login = LoginAsync(std::string("after-") + c.what);
    EXPECT_TRUE(LoggedIn(login.get()));
    peers_.clear();
    server_->Stop();
    sent_ = 0;
  }
}

// At the cap a newcomer takes the place of the connection idle the longest; when every
// connection is mid-request, the newcomer is the one turned away.
TEST_F(SlowPeersTest, AtTheConnectionCapTheLongestIdleGoesFirst) {
  struct Case {
    const char* what;
    bool mid_request;
    bool login_answered;
    int open_after;  // peers still open once the login is over
  };
  const Case cases[] = {
      {"idle peers", false, true, 3},
      {"peers mid-request", true, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server::Config config = BaseConfig();
    config.max_connections = 4;
    config.idle_timeout_seconds = 600;
    config.request_timeout_seconds = 600;
    Start(config);
    for (int i = 0; i < 4; ++i) {
      peers_.push_back(std::make_unique<RawPeer>(server_->Port()));
      RawPeer& peer = *peers_.back();
      ASSERT_TRUE(peer.connected());
      if (c.mid_request) {
        // The interim answer shows the server has read the head: the request is under way.
        peer.Send(kHead + "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n");
        ASSERT_TRUE(DripUntil([&peer] {
          peer.Closed();
          return peer.heard().find("HTTP/1.1 100 Continue") != std::string::npos;
        }));
      }
    }
    std::future<httplib::Result> login = LoginAsync(std::string("capped-") + c.what);
    EXPECT_EQ(LoggedIn(login.get()), c.login_answered);
    if (c.login_answered) {
      EXPECT_TRUE(DripUntil([&] { return peers_[0]->Closed(); })) << "the oldest goes";
    }
    EXPECT_EQ(OpenCount(), c.open_after);
    peers_.clear();
    server_->Stop();
  }
}

std::string Hex(std::size_t n) {
  std::ostringstream out;
  out << std::hex << n;
  return out.str();
}

// What the game and other clients send, straight onto the socket: every answer arrives whole, in
// order, and the connection stays open unless the request could not be read.
TEST_F(SlowPeersTest, RequestsAreAnsweredAsTheyComeOnTheWire) {
  const std::string form = "device_id=wire&platform=Android&login_type=GUEST";
  const std::string plain = kHead + "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string fixed = plain + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n";
  const std::string chunked = plain + "Transfer-Encoding: chunked\r\n\r\n" + "10\r\n" +
                              form.substr(0, 16) + "\r\n" + Hex(form.size() - 16) + "\r\n" +
                              form.substr(16) + "\r\n0\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> sends;  // each after the last one's expected answer count
    std::string expect_continue;     // sent after the server's "100 Continue"
    std::vector<int> statuses;
    bool closed;
    bool shut_write = false;  // the peer ends its sending side after the last send
  };
  const Case cases[] = {
      {"two requests in one write", {fixed + form + fixed + form}, "", {200, 200}, false},
      // The end may come with the request's last bytes: the answer still goes out.
      {"a request, then the end of the peer's sending", {fixed + form}, "", {200}, true, true},
      {"two requests, then the end of the peer's sending",
       {fixed + form + fixed + form},
       "",
       {200, 200},
       true,
       true},
      {"a chunked body", {chunked}, "", {200}, false},
      {"a body sent after 100 Continue",
       {plain + "Expect: 100-continue\r\nContent-Length: " + std::to_string(form.size()) +
        "\r\n\r\n"},
       form,
       {100, 200},
       false},
      {"a declared body past the bound", {plain + "Content-Length: 5000\r\n\r\n"}, "", {413}, true},
      {"a chunked body past the bound",
       {plain + "Transfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(4096, 'a') + "\r\n"},
       "",
       {413},
       true},
  };
  server::Config config = BaseConfig();
  config.max_request_bytes = 1024;
  Start(config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(server_->Port());
    ASSERT_TRUE(peer.connected());
    for (const std::string& bytes : c.sends) peer.Send(bytes);
    if (c.shut_write) peer.ShutWrite();
    auto statuses = [&peer] {
      std::vector<int> found;
      for (std::size_t at = peer.heard().find("HTTP/1.1 "); at != std::string::npos;
           at = peer.heard().find("HTTP/1.1 ", at + 1)) {
        found.push_back(std::atoi(peer.heard().c_str() + at + 9));
      }
      return found;
    };
    if (!c.expect_continue.empty()) {
      ASSERT_TRUE(DripUntil([&] {
        peer.Closed();
        return !statuses().empty();
      }));
      EXPECT_EQ(statuses().front(), 100);
      peer.Send(c.expect_continue);
    }
    // The last answer is whole once its JSON ends, or the connection closed after it.
    ASSERT_TRUE(DripUntil([&] {
      const bool closed = peer.Closed();
      return closed || (statuses().size() == c.statuses.size() && peer.heard().ends_with("}"));
    })) << peer.heard();
    EXPECT_EQ(statuses(), c.statuses) << peer.heard();
    if (c.closed) {
      EXPECT_TRUE(DripUntil([&] { return peer.Closed(); }));
    } else {
      EXPECT_FALSE(peer.Closed()) << peer.heard();
    }
  }
}

TEST(ConnectionsConfigTest, TheBoundsOnPeersComeFromTheConfigFile) {
  std::random_device rd;
  const fs::path path = fs::temp_directory_path() / ("vexmoor_peers_cfg_" + std::to_string(rd()));
  std::ofstream(path, std::ios::binary)
      << R"({"idle_timeout": 7.5, "request_timeout": 12, "max_connections": 300,
             "max_head_bytes": 4096, "threads": 3})";
  auto config = server::LoadConfig(path.string(), server::Config{});
  std::error_code ec;
  fs::remove(path, ec);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->idle_timeout_seconds, 7.5);
  EXPECT_EQ(config->request_timeout_seconds, 12);
  EXPECT_EQ(config->max_connections, 300);
  EXPECT_EQ(config->max_head_bytes, 4096u);
  EXPECT_EQ(config->threads, 3);
}

}  // namespace

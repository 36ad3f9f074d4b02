/*
 * Tests the HTTP client against a real httplib server on a loopback port, started afresh for each
 * test that uses the fixture. The test thread sends requests and then keeps calling Poll until the
 * callbacks it waits for have run, while the server's handlers run on worker threads. Handlers and
 * tests share a release flag for slow answers and the latest posted form, both behind one mutex.
 * Teardown has to drop the client and release waiting handlers before it stops the server and
 * joins its thread.
 */
#include "engine/net/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The explicit length keeps all six bytes; built from the literal alone, the string would end at
// "he".
const std::string kHelloBody("he\0llo", 6);  // the NUL catches C-string handling
// These 48 bytes are all that the cut-off answers send, and they break off inside an object. They
// start like a successful reply, so a client that passed on partial bodies would hand out
// something plausible.
const std::string kCutStart = R"({"requestStatus":{"status":"OK"},"userDetails":{)";
constexpr size_t kCutLength = 1000;
constexpr size_t kSizedLength = 1000;

// Gives the same 200 KiB each time, so the handler and the checks can build it separately and
// compare. The i / 7 term stretches the pattern: i * 31 alone would repeat after 256 bytes, the
// sum repeats after 896. For i = 7 the byte is 217 + 1 = 218.
std::string BlobBody() {
  std::string blob(200 * 1024, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
  return blob;
}

// Reports trouble as a marker string in place of the content, so a comparison with the expected
// bytes fails and shows the cause. A file that has a size but cannot be opened ends as a short
// read.
std::string ReadFile(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return "<unreadable>";
  std::string content(size, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return in ? content : "<short read>";
}

size_t CountEntries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A loopback port that was just free and that nobody listens on.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the kernel to pick a free one; getsockname
  // then reads back which it was. A failed step makes the function return 0, which callers must
  // rule out before they use the port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t length = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server writes late answers to sockets the client already closed (time-outs,
    // cancels); that must surface as a write error, not kill the test binary.
    std::signal(SIGPIPE, SIG_IGN);
  }

  // All routes are registered before the server thread starts, so no handler table changes while
  // requests are being served. The handlers run on the pool's threads: whatever they share with
  // the test needs mutex_.
  void SetUp() override {
    // Enough workers that every concurrent keep-alive connection gets one at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Vexmoor-Token", "t0k3n");
      res.set_header("X-Echo-Player", req.get_header_value("X-Player"));
      res.set_content(kHelloBody, "application/x-vexmoor");
    });
    server_.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("boom", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
    });
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_param_value("n"), "text/plain");
    });
    server_.Get("/blob", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(BlobBody(), "application/octet-stream");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // The wait gives up mutex_, so several /slow requests and /form can run side by side. The 5
      // s cap frees the worker even if ReleaseSlow is not called.
      cv_.wait_for(lock, 5s, [this] { return release_slow_; });
      res.set_content("late", "text/plain");
    });
    // Answers that end early: a body shorter than its Content-Length, and a chunked body
    // without its last chunk. Either way the server closes the connection part way.
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kCutLength, "application/json",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 // httplib calls the provider again until the announced length is
                                 // reached. The second call comes with offset 48 and returns
                                 // false, which ends the answer with 952 of the 1000 bytes unsent.
                                 if (offset > 0) return false;
                                 sink.write(kCutStart.data(), kCutStart.size());
                                 return true;
                               });
    });
    server_.Get("/cut-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         sink.write(kCutStart.data(), kCutStart.size());
                                         return true;
                                       });
    });
    // kSizedLength bytes, with their length announced, or chunked without it.
    server_.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kSizedLength, 's'), "text/plain");
    });
    server_.Get("/sized-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // Offsets 0 to 900 give ten pieces of 100 bytes; the call at offset 1000 ends the body
        // properly with done(). A limit of 999 is therefore passed by the last piece, after 900
        // bytes have fitted.
        if (offset >= kSizedLength) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<size_t>(100, kSizedLength - offset), 's');
        sink.write(piece.data(), piece.size());
        return true;
      });
    });
    server_.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      received_form_ = req.params;
      res.set_content("ok", "text/plain");
    });

    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() that comes before the listen loop has started is lost and the join hangs: wait
    // until the server really listens (slow starts happen under the sanitizers).
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    client_.reset();  // closes keep-alive connections, so server workers finish now
    // Without this a handler still waiting in /slow would hold its worker for up to 5 s, and the
    // join below would wait with it.
    ReleaseSlow();
    server_.stop();
    // If SetUp failed to bind, no thread was started, yet TearDown still runs; joining then would
    // throw.
    if (server_thread_.joinable()) server_thread_.join();
  }

  // Setting the flag under mutex_ keeps the wake-up from slipping in between a handler's check and
  // its wait. The flag stays set, so later /slow requests in the same test answer at once.
  void ReleaseSlow() {
    {
      std::lock_guard lock(mutex_);
      release_slow_ = true;
    }
    cv_.notify_all();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  HttpRequest Get(const std::string& path) const {
    HttpRequest request;
    request.url = Url(path);
    return request;
  }

  bool PollUntil(const std::function<bool()>& done) {
    return testing_support::PumpUntil(
        done, [this] { client_->Poll(); }, 1ms);
  }

  // Polls for a while to give a wrongly delivered callback the chance to fire.
  void PollFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      client_->Poll();
      std::this_thread::sleep_for(1ms);
    }
  }

  // Makes the callback interface look like a blocking call. Other requests in flight on the same
  // client move on too while it polls. If no callback comes, the test is marked as failed but goes
  // on with a default response.
  HttpResponse Fetch(HttpRequest request) {
    std::optional<HttpResponse> response;
    client_->Send(std::move(request), [&](const HttpResponse& r) { response = r; });
    EXPECT_TRUE(PollUntil([&] { return response.has_value(); })) << "no callback";
    return response.value_or(HttpResponse{});
  }

  httplib::Server server_;
  std::thread server_thread_;
  int port_ = 0;
  std::unique_ptr<HttpClient> client_ = std::make_unique<HttpClient>();

  std::mutex mutex_;
  std::condition_variable cv_;
  bool release_slow_ = false;                              // guarded by mutex_
  std::multimap<std::string, std::string> received_form_;  // guarded by mutex_
};

// An HTTP error status is still a complete answer: for 404 and 500 error stays empty, and status
// alone tells what happened. The redirect is followed, so its case expects the final 200.
TEST_F(HttpClientTest, AnswersCarryStatusAndBody) {
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/hello", 200, kHelloBody},
      {"/missing", 404, ""},
      {"/fail", 500, "boom"},
      {"/redirect", 200, kHelloBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResponse response = Fetch(Get(c.path));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.error, "");
    EXPECT_FALSE(response.timed_out);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.bytes_received, c.body.size());
  }
  EXPECT_EQ(client_->InFlight(), 0u);
}

// The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999. A limit of 0 allows
// no body bytes; it does not mean unlimited.
TEST_F(HttpClientTest, AnswersLongerThanTheirLimitAreAbortedWithAnError) {
  struct Case {
    std::string path;
    uint64_t limit;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"/sized", kSizedLength, true},
      {"/sized", kSizedLength - 1, false},  // refused by its Content-Length
      {"/sized-chunked", kSizedLength, true},
      {"/sized-chunked", kSizedLength - 1, false},  // stopped as it streams in
      {"/sized", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    HttpRequest request = Get(c.path);
    request.max_body_bytes = c.limit;
    const HttpResponse response = Fetch(request);
    EXPECT_FALSE(response.timed_out);
    EXPECT_LE(response.bytes_received, c.limit);
    if (c.fits) {
      EXPECT_TRUE(response.Complete()) << response.error;
      EXPECT_FALSE(response.too_large);
      EXPECT_EQ(response.body, std::string(kSizedLength, 's'));
    } else {
      EXPECT_FALSE(response.Complete());
      EXPECT_TRUE(response.too_large);
      EXPECT_NE(response.error, "");
      EXPECT_EQ(response.body, "");
    }
  }
  // A HEAD answer announces the length of a body it does not send.
  HttpRequest head = Get("/sized");
  head.method = "HEAD";
  // The announced 1000 bytes exceed this limit, so a check on Content-Length that ignored the
  // method would refuse the answer.
  head.max_body_bytes = 1;
  const HttpResponse headed = Fetch(head);
  EXPECT_TRUE(headed.Complete()) << headed.error;
  EXPECT_EQ(headed.Header("Content-Length"), std::to_string(kSizedLength));
  EXPECT_EQ(client_->InFlight(), 0u);
  // The connection pool is fine afterwards.
  EXPECT_EQ(Fetch(Get("/hello")).body, kHelloBody);
}

// A 200 does not mean that the body is whole, so callers have to ask Complete() or look at error
// before they use an answer.
TEST_F(HttpClientTest, AnswersCutOffPartWayAreErrorsWithoutABody) {
  for (const std::string path : {"/cut", "/cut-chunked"}) {
    SCOPED_TRACE(path);
    const HttpResponse response = Fetch(Get(path));
    EXPECT_EQ(response.status, 200);  // the status line came, the body did not
    EXPECT_FALSE(response.Complete());
    EXPECT_FALSE(response.too_large);
    EXPECT_NE(response.error, "");
    EXPECT_EQ(response.body, "");
  }
}

TEST_F(HttpClientTest, HeadersGoOutAndComeBackCaseInsensitively) {
  HttpRequest request = Get("/redirect");
  request.headers = {{"X-Player", "p-42"}};
  const HttpResponse response = Fetch(request);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "application/x-vexmoor");
  EXPECT_EQ(response.Header("content-type"), "application/x-vexmoor");
  EXPECT_EQ(response.Header("X-VEXMOOR-TOKEN"), "t0k3n");
  EXPECT_EQ(response.Header("x-echo-player"), "p-42");  // also survives the redirect
  EXPECT_EQ(response.Header("Location"), "");           // only the final answer's headers are kept
  EXPECT_EQ(response.Header("X-Absent"), "");
}

TEST_F(HttpClientTest, TimeOutGivesNoStatusAndAnError) {
  HttpRequest request = Get("/slow");
  request.timeout_seconds = 0.3;
  const HttpResponse response = Fetch(request);
  ReleaseSlow();
  EXPECT_TRUE(response.timed_out);
  EXPECT_EQ(response.status, 0);
  EXPECT_NE(response.error, "");
  EXPECT_EQ(response.body, "");
}

// The failures come at different stages: a refused connection, a scheme that is not allowed and a
// URL that cannot be parsed. They reach the callback in the same form, with status 0 because no
// status line was received.
TEST_F(HttpClientTest, TransferFailuresCarryCurlsError) {
  const int closed_port = ClosedPort();
  ASSERT_GT(closed_port, 0);
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + std::to_string(closed_port) + "/refused",
      "file:///etc/hostname",  // only http(s) may be fetched
      "http://[::1",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    HttpRequest request;
    request.url = url;
    const HttpResponse response = Fetch(request);
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.timed_out);
    EXPECT_NE(response.error, "");
    EXPECT_EQ(response.body, "");
  }
}

// Names need escaping as much as values: sent raw, "na me&=" would split into two fields. The
// names all differ, so a lookup by name finds the one value meant.
const Fields kAwkwardValues = {
    {"amp", "a&b=c"},  {"plus", "1+1=2"}, {"pct", "100%"},     {"space", "hello world"},
    {"utf8", "é漢字"}, {"empty", ""},     {"na me&=", "~-._"}, {"slash", "/?#[]@!$'()*,;"},
};

TEST_F(HttpClientTest, PostedFormDecodesToTheOriginals) {
  HttpRequest request = Get("/form");
  request.method = "POST";
  request.form = kAwkwardValues;
  const HttpResponse response = Fetch(request);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");

  httplib::Request seen;
  {
    std::lock_guard lock(mutex_);
    seen.params = received_form_;
  }
  // Catches fields that fell apart: an unescaped a&b=c would arrive as amp=a and an extra b=c.
  EXPECT_EQ(seen.params.size(), kAwkwardValues.size());
  for (const auto& [name, value] : kAwkwardValues) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.has_param(name.c_str()));
    EXPECT_EQ(seen.get_param_value(name), value);
  }
}

// A round trip cannot pin the exact text, since a form decoder turns both + and %20 into a space.
// Letters, digits and - . _ ~ stay as they are, a space becomes +, and the other bytes become %
// with two upper-case hex digits, so é, two bytes in UTF-8, gives %C3%A9. A field with empty name
// and value still leaves its =, while an empty list gives an empty string.
TEST(HttpFormEncode, EscapesExactly) {
  const std::vector<std::pair<Fields, std::string>> cases = {
      {{{"q", "a&b=c"}}, "q=a%26b%3Dc"},
      {{{"q", "1+1=2"}}, "q=1%2B1%3D2"},
      {{{"q", "100%"}}, "q=100%25"},
      {{{"q", "hello world"}}, "q=hello+world"},
      {{{"q", "é漢字"}}, "q=%C3%A9%E6%BC%A2%E5%AD%97"},
      {{{"q", ""}}, "q="},
      {{{"Az09-._~", "*/"}}, "Az09-._~=%2A%2F"},
      {{{"a", "1"}, {"", ""}, {"b c", "2"}}, "a=1&=&b+c=2"},
      {{}, ""},
  };
  for (const auto& [fields, expected] : cases) {
    EXPECT_EQ(HttpClient::FormEncode(fields), expected);
  }
}

// The base TearDown runs before the folder is removed, so the client that may be writing there is
// gone by then.
class HttpDownloadTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    dir_ = testing_support::TestFolder("vexmoor_http_");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    HttpClientTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(HttpDownloadTest, StreamsToFileAndKeepsOnlyGoodBodies) {
  const fs::path target = dir_ / "blob.bin";
  HttpRequest request = Get("/blob");
  request.download_to = target;
  HttpResponse response = Fetch(request);
  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.body, "");  // went to the file, not to memory
  EXPECT_EQ(response.bytes_received, BlobBody().size());
  EXPECT_EQ(ReadFile(target), BlobBody());
  EXPECT_EQ(CountEntries(dir_), 1u) << "temporary file left behind";

  // An error page neither replaces the good file nor leaves anything of its own.
  request.url = Url("/fail");
  response = Fetch(request);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(ReadFile(target), BlobBody());
  request.url = Url("/missing");
  request.download_to = dir_ / "missing.bin";
  response = Fetch(request);
  EXPECT_EQ(response.status, 404);
  EXPECT_FALSE(fs::exists(dir_ / "missing.bin"));
  EXPECT_EQ(CountEntries(dir_), 1u);
}

TEST_F(HttpDownloadTest, OnlyACompleteAnswerWithinTheLimitReplacesTheFile) {
  const fs::path target = dir_ / "kept.bin";
  { std::ofstream(target, std::ios::binary) << "good"; }
  struct Case {
    std::string path;
    uint64_t limit;
  };
  const std::vector<Case> cases = {{"/cut", HttpRequest::kDefaultMaxBodyBytes},
                                   {"/cut-chunked", HttpRequest::kDefaultMaxBodyBytes},
                                   {"/sized", kSizedLength - 1},
                                   {"/sized-chunked", kSizedLength - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request = Get(c.path);
    request.download_to = target;
    request.max_body_bytes = c.limit;
    const HttpResponse response = Fetch(request);
    EXPECT_FALSE(response.Complete());
    EXPECT_NE(response.error, "");
    EXPECT_EQ(ReadFile(target), "good");
    EXPECT_EQ(CountEntries(dir_), 1u) << "partial download left behind";
  }
  // The same target accepts a whole body of exactly the limit, so the refusals above cannot be put
  // down to a path that was not writable.
  HttpRequest request = Get("/sized-chunked");
  request.download_to = target;
  request.max_body_bytes = kSizedLength;
  const HttpResponse response = Fetch(request);
  EXPECT_TRUE(response.Complete()) << response.error;
  EXPECT_EQ(ReadFile(target), std::string(kSizedLength, 's'));
}

// Even a target that cannot be opened is reported the usual way: Send returns first and a later
// Poll runs the callback, so callers need not expect one in the middle of their Send.
TEST_F(HttpDownloadTest, UnwritableTargetFailsThroughTheCallback) {
  HttpRequest request = Get("/hello");
  request.download_to = dir_ / "no_such_dir" / "file.bin";
  std::optional<HttpResponse> response;
  client_->Send(request, [&](const HttpResponse& r) { response = r; });
  EXPECT_FALSE(response.has_value()) << "callback must not run inside Send";
  ASSERT_TRUE(PollUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->status, 0);
  EXPECT_NE(response->error, "");
  EXPECT_EQ(client_->InFlight(), 0u);
}

// Both transfers are held back by /slow, one meant for a file and one for memory with a progress
// callback. Destroying the client must run no callback, since what the callbacks refer to may
// already be gone by then.
TEST_F(HttpDownloadTest, DestructorDropsRunningTransfersSilently) {
  bool called = false;
  HttpRequest request = Get("/slow");
  request.download_to = dir_ / "slow.bin";
  client_->Send(request, [&](const HttpResponse&) { called = true; });
  client_->Send(
      Get("/slow"), [&](const HttpResponse&) { called = true; },
      [&](uint64_t, uint64_t) { called = true; });
  PollFor(50ms);
  EXPECT_EQ(client_->InFlight(), 2u);
  client_.reset();
  EXPECT_FALSE(called);
  EXPECT_EQ(CountEntries(dir_), 0u) << "partial download left behind";
}

// A report pairs the bytes so far with the total. The total may be 0 while the length is not yet
// known and is otherwise the full 204800; the first number does not fall, and the last report is
// (204800, 204800).
TEST_F(HttpClientTest, ProgressEndsAtTheKnownTotal) {
  const uint64_t size = BlobBody().size();
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  bool done = false;
  client_->Send(
      Get("/blob"), [&](const HttpResponse&) { done = true; },
      [&](uint64_t now, uint64_t total) {
        EXPECT_FALSE(done) << "progress after completion";
        reports.emplace_back(now, total);
      });
  ASSERT_TRUE(PollUntil([&] { return done; }));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(size, size));
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_TRUE(reports[i].second == 0 || reports[i].second == size) << reports[i].second;
    EXPECT_LE(reports[i].first, size);
    if (i > 0) {
      EXPECT_GE(reports[i].first, reports[i - 1].first);
    }
  }
}

TEST_F(HttpClientTest, CancelledRequestsNeverCallBack) {
  int cancelled_calls = 0;
  const auto count = [&](const HttpResponse&) { ++cancelled_calls; };
  const HttpClient::RequestId slow = client_->Send(Get("/slow"), count);
  const HttpClient::RequestId fast = client_->Send(Get("/hello"), count);
  // Cancelled from their own progress callback: mid-body for the large one, and typically in
  // the same Poll that completes it for the tiny one.
  std::map<std::string, int> progress_calls;
  // Filled in when Send returns and read from the progress callbacks. This works because those run
  // in later Polls; during Send the entry would still hold 0.
  std::map<std::string, HttpClient::RequestId> self_cancelling;
  for (const std::string path : {"/blob", "/hello"}) {
    self_cancelling[path] = client_->Send(Get(path), count, [&, path, this](uint64_t, uint64_t) {
      ++progress_calls[path];
      client_->Cancel(self_cancelling[path]);
    });
  }
  client_->Cancel(fast);
  PollFor(20ms);
  client_->Cancel(slow);
  client_->Cancel(12345);  // unknown ids are ignored

  const HttpResponse after = Fetch(Get("/hello"));
  EXPECT_EQ(after.status, 200);
  PollFor(100ms);
  EXPECT_EQ(cancelled_calls, 0);
  // One call for each path: a Cancel from inside the progress callback also stops further progress
  // reports.
  EXPECT_EQ(progress_calls, (std::map<std::string, int>{{"/blob", 1}, {"/hello", 1}}));
  EXPECT_EQ(client_->InFlight(), 0u);
}

TEST_F(HttpClientTest, CallbacksMaySendAndCancel) {
  std::vector<std::string> events;
  // The callbacks capture these by reference; both are set by the time the first Poll can run one
  // of them.
  HttpClient::RequestId first = 0;
  HttpClient::RequestId second = 0;
  // Whichever of the pair finishes first cancels the other, even when both finished in the
  // same Poll.
  first = client_->Send(Get("/hello"), [&](const HttpResponse&) {
    events.push_back("pair");
    client_->Cancel(second);
  });
  second = client_->Send(Get("/hello"), [&](const HttpResponse&) {
    events.push_back("pair");
    client_->Cancel(first);
  });
  client_->Send(Get("/echo?n=1"), [&](const HttpResponse& r) {
    events.push_back("step" + r.body);
    // Sent from inside a callback, this request is in flight before the surrounding Poll returns,
    // so the wait for InFlight() == 0 below cannot end between the two steps.
    client_->Send(Get("/echo?n=2"),
                  [&](const HttpResponse& r2) { events.push_back("step" + r2.body); });
  });
  ASSERT_TRUE(PollUntil([&] { return client_->InFlight() == 0; }));
  PollFor(50ms);
  // The pair and the steps may finish in either order, so the list is sorted before it is
  // compared. A single "pair" shows that the loser's callback was suppressed.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"pair", "step1", "step2"}));
}

TEST_F(HttpClientTest, ManyConcurrentRequestsAllComplete) {
  constexpr int kCount = 20;
  std::map<int, HttpResponse> answers;
  for (int i = 0; i < kCount; ++i) {
    client_->Send(Get("/echo?n=" + std::to_string(i)),
                  [&answers, i](const HttpResponse& r) { answers[i] = r; });
  }
  // Holds because callbacks wait for Poll: no request can have been completed yet.
  EXPECT_EQ(client_->InFlight(), static_cast<size_t>(kCount));
  ASSERT_TRUE(PollUntil([&] { return answers.size() == kCount; }));
  for (const auto& [i, response] : answers) {
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, std::to_string(i));  // each answer reached its own callback
  }
  EXPECT_EQ(client_->InFlight(), 0u);
}

}  // namespace
}  // namespace engine

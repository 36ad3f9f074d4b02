#pragma once
// Asynchronous HTTP for the game loop. Transfers run inside libcurl's multi interface (in the
// browser: its fetch, engine/net/http_web.cpp) and are advanced by Poll() once per frame, so a
// slow or dead network never stalls a frame. Every callback runs on the thread that calls Poll().

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as application/x-www-form-urlencoded when method is POST.
  std::vector<std::pair<std::string, std::string>> form;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout_seconds = 25;
  // The most body bytes this request takes. A longer answer (by its Content-Length, or as it
  // streams in) aborts the transfer with an error, so a broken or hostile server cannot fill
  // memory or the disk. Callers set the size their kind of answer needs.
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // When set, the body is streamed to this file instead of memory. The file appears only once
  // the whole body arrived with a 2xx status; a failed download leaves nothing behind.
  std::filesystem::path download_to;

  // For requests that name no limit of their own: well above any answer of this game.
  static constexpr uint64_t kDefaultMaxBodyBytes = 16ull << 20;
};

struct HttpResponse {
  long status = 0;  // 0 when no HTTP answer arrived
  // curl's error text when the transfer failed (refused, time-out, TLS, cut off before the end
  // of the body...), or why the downloaded file could not be written. Whenever it is set the
  // body is empty: part of an answer is never handed on.
  std::string error;
  bool timed_out = false;
  bool too_large = false;  // the answer was longer than max_body_bytes
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response only
  std::string body;
  uint64_t bytes_received = 0;

  // Whether the whole answer arrived, whatever its status says.
  bool Complete() const { return error.empty() && status != 0; }

  // First header of that name, compared case-insensitively; empty when absent.
  std::string Header(std::string_view name) const;
};

class HttpClient {
 public:
  using RequestId = uint64_t;
  using DoneCallback = std::function<void(const HttpResponse&)>;
  using ProgressCallback = std::function<void(uint64_t now, uint64_t total)>;

  HttpClient();
  ~HttpClient();  // cancels whatever is still running; no callback fires
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a transfer. on_done fires exactly once from a later Poll() unless the request is
  // cancelled first, including for requests that could not even start. on_progress reports
  // body bytes (total is 0 while unknown).
  RequestId Send(HttpRequest request, DoneCallback on_done, ProgressCallback on_progress = {});

  // Advances all transfers without blocking and runs due callbacks. Callbacks may call Send()
  // and Cancel().
  void Poll();

  // Drops a request; its callbacks never fire afterwards. Unknown ids are ignored.
  void Cancel(RequestId id);

  // Requests sent whose on_done has not fired yet.
  size_t InFlight() const;

  static std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

  // Certificates that HTTPS servers are checked against from now on, a PEM file; empty: the
  // system's store. Peers and host names are always verified.
  void SetCaFile(std::filesystem::path pem) { ca_file_ = std::move(pem); }

#ifdef __EMSCRIPTEN__
  // The page has no sockets: requests for addresses under `url_prefix` are answered by
  // `handler` in this process (the game's embedded server), from the next Poll() like any other.
  using LocalHandler = std::function<HttpResponse(const HttpRequest&)>;
  void SetLocalHandler(std::string url_prefix, LocalHandler handler);
#endif

 private:
  struct Transfer;

  // Runs the request's progress callback if there is news; false once the request is gone.
  bool ReportProgress(RequestId id);

#ifdef __EMSCRIPTEN__
  void Deliver(Transfer& transfer);  // finishes the answer of a fetch or the local handler
  void Expire();                     // ends the transfers past their time-out
  std::string local_prefix_;
  LocalHandler local_handler_;
#else
  void* multi_ = nullptr;  // CURLM*, kept opaque so curl stays out of this header
#endif
  std::filesystem::path ca_file_;
  RequestId next_id_ = 1;
  bool polling_ = false;
  std::unordered_map<RequestId, std::unique_ptr<Transfer>> transfers_;
  std::vector<RequestId> finished_;  // done on the wire, callback not yet run
};

}  // namespace engine

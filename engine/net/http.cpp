#include "engine/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

#include "engine/core/log.h"

namespace engine {
namespace {

constexpr long kMaxRedirects = 5;
constexpr long kMaxConnectMs = 10'000;
// Like a browser: bursts queue inside curl instead of flooding one server with connections.
constexpr long kMaxConnectionsPerHost = 6;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// URLs may carry session tokens in the query; logs get only the part before it.
std::string_view WithoutQuery(std::string_view url) {
  return url.substr(0, url.find('?'));
}

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) log::Error("curl_global_init failed");
  });
}

}  // namespace

// One request from Send() until its callback ran or it was cancelled. Owns every curl and file
// resource of the request, so dropping it from the map is always a complete clean-up.
struct HttpClient::Transfer {
  RequestId id = 0;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool attached = false;  // added to multi
  bool finished = false;  // on_done is due
  HttpRequest request;
  DoneCallback on_done;
  ProgressCallback on_progress;
  HttpResponse response;
  curl_slist* header_list = nullptr;
  std::string post_body;  // curl reads it in place, so it must live as long as the handle
  std::filesystem::path ca_file;
  std::FILE* file = nullptr;
  std::filesystem::path temp_path;
  int write_errno = 0;      // set when the download file refused bytes
  bool over_limit = false;  // the body passed max_body_bytes
  char error_buffer[CURL_ERROR_SIZE] = {};
  uint64_t progress_now = 0;
  uint64_t progress_total = 0;
  uint64_t reported_now = 0;
  uint64_t reported_total = 0;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { Release(); }

  // Builds the curl handle; returns why it could not, or an empty string.
  std::string Setup();
  // Collects the outcome of a transfer curl reported as done and frees its resources.
  void Finish(CURLcode code);
  void Release();

  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static int OnProgress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t, curl_off_t);
};

std::string HttpClient::Transfer::Setup() {
  easy = curl_easy_init();
  if (easy == nullptr) return "could not create a curl handle";

  if (!request.download_to.empty()) {
    // Written beside the target so the final rename stays on one file system.
    temp_path = request.download_to;
    temp_path += ".part" + std::to_string(id);
    file = std::fopen(temp_path.c_str(), "wb");
    if (file == nullptr) {
      const std::string reason = std::strerror(errno);
      temp_path.clear();
      return "cannot write " + request.download_to.string() + ": " + reason;
    }
  }

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(this));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  // Signals would interrupt the game; the threaded resolver does not need them.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS,
                   static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
#ifdef VEXMOOR_VERSION
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Vexmoor/" VEXMOOR_VERSION);
#endif
  // curl refuses an answer whose Content-Length is over the limit before any of it is read;
  // OnBody stops those that do not say their length. (A HEAD answer's length is of a body that
  // never comes.)
  if (request.method != "HEAD" &&
      request.max_body_bytes <= static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max())) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.max_body_bytes));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(this));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(this));
  if (on_progress) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  const long timeout_ms =
      request.timeout_seconds > 0 ? std::lround(request.timeout_seconds * 1000.0) : 0L;
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(timeout_ms, 0L));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   timeout_ms > 0 ? std::min(timeout_ms, kMaxConnectMs) : kMaxConnectMs);

  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.method == "POST" || !request.form.empty()) {
      post_body = FormEncode(request.form);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(post_body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post_body.c_str());
    }
  }

  // Small form bodies gain nothing from a 100-continue round trip.
  header_list = curl_slist_append(header_list, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // curl drops "Name:" lines; "Name;" is its way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (curl_slist* grown = curl_slist_append(header_list, line.c_str())) header_list = grown;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  return {};
}

void HttpClient::Transfer::Finish(CURLcode code) {
  if (attached) {
    curl_multi_remove_handle(multi, easy);
    attached = false;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  if (code != CURLE_OK) {
    response.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  }
  if (over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    response.too_large = true;
    response.error = "answer longer than the " + std::to_string(request.max_body_bytes) +
                     " bytes this request takes";
  }
  if (write_errno != 0) {
    response.error =
        "cannot write " + request.download_to.string() + ": " + std::strerror(write_errno);
  }

  if (file != nullptr) {
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (code == CURLE_OK && !closed) {
      response.error = "cannot finish " + request.download_to.string();
    }
    // An error page must never replace a good file, so only a 2xx body is kept.
    bool keep = code == CURLE_OK && closed && status >= 200 && status < 300;
    std::error_code ec;
    if (keep) {
      std::filesystem::rename(temp_path, request.download_to, ec);
      if (ec) {
        response.error =
            "cannot move download to " + request.download_to.string() + ": " + ec.message();
        keep = false;
      }
    }
    if (!keep) std::filesystem::remove(temp_path, ec);
    temp_path.clear();
  }

  // A body cut off part way (by the server, the network or the limit) is no answer at all.
  if (!response.error.empty()) response.body.clear();

  if (code == CURLE_OK && on_progress) {
    // The last report says "complete" even when curl's final tick came before the last bytes.
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    progress_now = response.bytes_received;
    progress_total = length >= 0 ? static_cast<uint64_t>(length) : response.bytes_received;
  }

  if (response.error.empty()) {
    log::Debug("http {} {} -> {} ({} bytes)", request.method, WithoutQuery(request.url), status,
               response.bytes_received);
  } else {
    log::Debug("http {} {} failed: {}", request.method, WithoutQuery(request.url), response.error);
  }
  curl_easy_cleanup(easy);
  easy = nullptr;
  curl_slist_free_all(header_list);
  header_list = nullptr;
  finished = true;
}

void HttpClient::Transfer::Release() {
  if (attached) {
    curl_multi_remove_handle(multi, easy);
    attached = false;
  }
  if (easy != nullptr) {
    curl_easy_cleanup(easy);
    easy = nullptr;
  }
  curl_slist_free_all(header_list);
  header_list = nullptr;
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  if (!temp_path.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_path, ec);
    temp_path.clear();
  }
}

size_t HttpClient::Transfer::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (bytes > self->request.max_body_bytes - self->response.bytes_received) {
    self->over_limit = true;
    return 0;  // makes curl abort with a write error
  }
  if (self->file != nullptr) {
    if (std::fwrite(data, 1, bytes, self->file) != bytes) {
      self->write_errno = errno != 0 ? errno : EIO;
      return 0;  // makes curl abort with a write error
    }
  } else {
    self->response.body.append(data, bytes);
  }
  self->response.bytes_received += bytes;
  return bytes;
}

size_t HttpClient::Transfer::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line = Trim(std::string_view(data, bytes));
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or a 100 Continue) starts a fresh header set.
    self->response.headers.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    self->response.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return bytes;
}

int HttpClient::Transfer::OnProgress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t,
                                     curl_off_t) {
  // Only recorded here: user code must not run inside curl_multi_perform.
  auto* self = static_cast<Transfer*>(user);
  self->progress_now = dl_now > 0 ? static_cast<uint64_t>(dl_now) : 0;
  self->progress_total = dl_total > 0 ? static_cast<uint64_t>(dl_total) : 0;
  return 0;
}

HttpClient::HttpClient() {
  GlobalInitOnce();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    log::Error("curl_multi_init failed; HTTP requests will fail");
    return;
  }
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
}

HttpClient::~HttpClient() {
  transfers_.clear();  // each transfer detaches itself from the multi handle
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

HttpClient::RequestId HttpClient::Send(HttpRequest request, DoneCallback on_done,
                                       ProgressCallback on_progress) {
  auto owned = std::make_unique<Transfer>();
  Transfer& transfer = *owned;
  transfer.id = next_id_++;
  transfer.multi = multi_;
  transfer.ca_file = ca_file_;
  transfer.request = std::move(request);
  transfer.on_done = std::move(on_done);
  transfer.on_progress = std::move(on_progress);
  transfers_.emplace(transfer.id, std::move(owned));

  std::string problem = multi_ == nullptr ? "HTTP is unavailable" : transfer.Setup();
  if (problem.empty()) {
    const CURLMcode added = curl_multi_add_handle(multi_, transfer.easy);
    if (added == CURLM_OK) {
      transfer.attached = true;
    } else {
      problem = curl_multi_strerror(added);
    }
  }
  if (!problem.empty()) {
    // Reported through on_done on the next Poll, like any other failure, so callers never
    // see their callback run inside Send().
    log::Warn("http {} {} not started: {}", transfer.request.method,
              WithoutQuery(transfer.request.url), problem);
    transfer.Release();
    transfer.response.error = std::move(problem);
    transfer.finished = true;
    finished_.push_back(transfer.id);
  } else {
    log::Debug("http {} {}", transfer.request.method, WithoutQuery(transfer.request.url));
  }
  return transfer.id;
}

void HttpClient::Poll() {
  // curl must not be re-entered from one of our own callbacks.
  if (polling_) return;
  polling_ = true;
  struct ResetFlag {
    bool& flag;
    ~ResetFlag() { flag = false; }
  } reset{polling_};

  int running = 0;
  if (multi_ != nullptr) {
    if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
      log::Warn("curl_multi_perform: {}", curl_multi_strerror(code));
    }
  }

  // Collect everything curl finished before any user code can add or drop transfers.
  int queued = 0;
  while (CURLMsg* message = multi_ != nullptr ? curl_multi_info_read(multi_, &queued) : nullptr) {
    if (message->msg != CURLMSG_DONE) continue;
    char* user = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
    if (user == nullptr) continue;
    auto* transfer = static_cast<Transfer*>(static_cast<void*>(user));
    transfer->Finish(message->data.result);  // invalidates `message`
    finished_.push_back(transfer->id);
  }

  // Ids, not iterators: callbacks may insert into or erase from transfers_.
  std::vector<RequestId> moving;
  for (const auto& [id, transfer] : transfers_) {
    if (!transfer->finished && transfer->on_progress) moving.push_back(id);
  }
  for (RequestId id : moving) ReportProgress(id);

  std::vector<RequestId> done;
  done.swap(finished_);  // failures queued by Send() inside callbacks wait for the next Poll
  for (RequestId id : done) {
    if (!ReportProgress(id)) continue;
    auto it = transfers_.find(id);
    if (it == transfers_.end()) continue;
    // Taken out of the map first, so the callback can neither cancel nor outlive its own data.
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    transfers_.erase(it);
    if (transfer->on_done) transfer->on_done(transfer->response);
  }
}

bool HttpClient::ReportProgress(RequestId id) {
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return false;
  Transfer& transfer = *it->second;
  if (!transfer.on_progress || (transfer.progress_now == transfer.reported_now &&
                                transfer.progress_total == transfer.reported_total)) {
    return true;
  }
  transfer.reported_now = transfer.progress_now;
  transfer.reported_total = transfer.progress_total;
  ProgressCallback callback = transfer.on_progress;  // survives a Cancel() from inside it
  callback(transfer.reported_now, transfer.reported_total);
  return transfers_.contains(id);
}

void HttpClient::Cancel(RequestId id) {
  // Erasing releases the handle and any partial download.
  transfers_.erase(id);
}

size_t HttpClient::InFlight() const {
  return transfers_.size();
}

}  // namespace engine

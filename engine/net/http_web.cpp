// The HTTP client in the browser: each request is one emscripten fetch. The browser calls back
// between frames; those callbacks only record what happened, and Poll() hands it on, so the
// polled contract of engine/net/http.h holds as on the desktop. Requests for the embedded
// server's address never leave the page (SetLocalHandler).

#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "engine/core/log.h"
#include "engine/net/http.h"

namespace engine {
namespace {

// Used for the log lines, which therefore show no query text. Without a '?' find gives npos and
// substr keeps the whole URL.
std::string_view WithoutQuery(std::string_view url) {
  return url.substr(0, url.find('?'));
}

// The result is a view into s, so the text behind it has to outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

double NowSeconds() {
  return emscripten_get_now() / 1000.0;
}

}  // namespace

// One request from Send() until its on_done. The fetch's userData holds its address, so it must
// not be copied or moved while the fetch is open. The browser's callbacks fill in response and
// queue the id; Poll() does the rest.
struct HttpClient::Transfer {
  RequestId id = 0;
  HttpRequest request;
  DoneCallback on_done;
  ProgressCallback on_progress;
  HttpResponse response;
  emscripten_fetch_t* fetch = nullptr;
  std::string post_body;               // the fetch reads it in place
  std::vector<std::string> head_text;  // name, value, ...: what head_ptrs points into
  std::vector<const char*> head_ptrs;
  // Points at the client's finished_, where MarkDone() leaves the id for Poll() to pick up.
  std::vector<RequestId>* finished_list = nullptr;
  double deadline = 0;
  bool finished = false;
  bool local = false;
  // The counts last seen, and below them those last passed to on_progress: ReportProgress() calls
  // back only when the two pairs differ.
  uint64_t progress_now = 0;
  uint64_t progress_total = 0;
  uint64_t reported_now = 0;
  uint64_t reported_total = 0;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { Close(); }

  void Close() {
    if (fetch == nullptr) return;
    // Closing a fetch under way aborts it and may call back: nothing is listening any more.
    fetch->userData = nullptr;
    emscripten_fetch_close(fetch);
    fetch = nullptr;
  }
  // The flag lets an id into the list only once, so Poll() cannot deliver a request twice.
  void MarkDone() {
    if (finished) return;
    finished = true;
    finished_list->push_back(id);
  }
  // The error is overwritten before MarkDone() looks at the flag, so callers test finished first
  // wherever an outcome may already be set.
  void Fail(std::string why) {
    response.error = std::move(why);
    response.body.clear();
    MarkDone();
  }

  static Transfer* From(emscripten_fetch_t* f) { return static_cast<Transfer*>(f->userData); }
  static void OnDone(emscripten_fetch_t* f);
  static void OnProgress(emscripten_fetch_t* f);
};

void HttpClient::Transfer::OnProgress(emscripten_fetch_t* f) {
  Transfer* t = From(f);
  if (t == nullptr || t->finished) return;
  t->progress_now = f->dataOffset + f->numBytes;
  t->progress_total = f->totalBytes;
  // The announced total stops a large answer before it has all arrived: with a limit of 1000, a
  // total of 5000 fails on the first report. The running count catches an answer sent without a
  // total.
  if (t->progress_total > t->request.max_body_bytes ||
      t->progress_now > t->request.max_body_bytes) {
    // Closed from Poll: not from inside the fetch's own callback.
    t->response.too_large = true;
    t->Fail("the answer is larger than " + std::to_string(t->request.max_body_bytes) + " bytes");
  }
}

void HttpClient::Transfer::OnDone(emscripten_fetch_t* f) {
  Transfer* t = From(f);
  if (t == nullptr || t->finished) return;
  // Status 0 is no answer at all: refused, cut off, or kept from the page by CORS.
  t->response.status = f->status;
  if (f->status == 0) {
    t->Fail(std::string("network error: ") + f->statusText);
    t->Close();
    return;
  }
  // Copied here because Close() below frees the fetch together with its data.
  t->response.body.assign(f->data, static_cast<size_t>(f->numBytes));
  if (size_t n = emscripten_fetch_get_response_headers_length(f); n > 0) {
    // One byte more than the reported length leaves room for the NUL that ends the text; resize
    // takes it off again.
    std::string text(n + 1, '\0');
    emscripten_fetch_get_response_headers(f, text.data(), text.size());
    text.resize(n);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line = Trim(std::string_view(text).substr(start, end - start));
      // Split at the first colon only, so "Date: 10:30" gives Date and 10:30. A line without a
      // colon, such as an empty one, is skipped.
      if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        t->response.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      }
      start = end + 1;
    }
  }
  t->Close();
  t->MarkDone();
}

HttpClient::HttpClient() = default;

// Closes the fetches under way while finished_, which every transfer points at, still exists.
// Their on_done is not called.
HttpClient::~HttpClient() {
  transfers_.clear();
}

// Local answers need both a non-empty prefix and a handler; without either, Send() goes to the
// network.
void HttpClient::SetLocalHandler(std::string url_prefix, LocalHandler handler) {
  local_prefix_ = std::move(url_prefix);
  local_handler_ = std::move(handler);
}

// Stores the request and starts its fetch, or leaves it to Poll() when it is local. The outcome,
// even a failure to start, reaches the caller through on_done from Poll().
HttpClient::RequestId HttpClient::Send(HttpRequest request, DoneCallback on_done,
                                       ProgressCallback on_progress) {
  auto owned = std::make_unique<Transfer>();
  Transfer& t = *owned;
  t.id = next_id_++;
  t.request = std::move(request);
  t.on_done = std::move(on_done);
  t.on_progress = std::move(on_progress);
  t.finished_list = &finished_;
  t.deadline = NowSeconds() + t.request.timeout_seconds;
  // Only the pointer moves into the map, not the object, so t stays valid below and so does the
  // address given to the fetch.
  transfers_.emplace(t.id, std::move(owned));

  // rfind from position 0 can match only at the very start, which makes it a prefix test.
  if (local_handler_ && !local_prefix_.empty() && t.request.url.rfind(local_prefix_, 0) == 0) {
    // Answered on the next Poll, so no callback ever runs inside Send().
    t.local = true;
    log::Debug("http {} {} (in the page)", t.request.method, WithoutQuery(t.request.url));
    return t.id;
  }

  emscripten_fetch_attr_t attr;
  emscripten_fetch_attr_init(&attr);
  std::snprintf(attr.requestMethod, sizeof attr.requestMethod, "%s", t.request.method.c_str());
  attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
  attr.userData = &t;
  attr.onsuccess = &Transfer::OnDone;
  attr.onerror = &Transfer::OnDone;  // an HTTP error status is still an answer
  attr.onprogress = &Transfer::OnProgress;
  for (const auto& [name, value] : t.request.headers) {
    t.head_text.push_back(name);
    t.head_text.push_back(value);
  }
  // The form goes out with a POST only; for other methods its fields are not sent.
  if (t.request.method == "POST") {
    t.post_body = FormEncode(t.request.form);
    t.head_text.emplace_back("Content-Type");
    t.head_text.emplace_back("application/x-www-form-urlencoded");
    attr.requestData = t.post_body.data();
    attr.requestDataSize = t.post_body.size();
  }
  // The pointers are taken once head_text is complete: a push_back may move the strings and leave
  // earlier c_str() results dangling. The null pointer marks the end of the list.
  for (const std::string& s : t.head_text) t.head_ptrs.push_back(s.c_str());
  t.head_ptrs.push_back(nullptr);
  attr.requestHeaders = t.head_ptrs.data();
  log::Debug("http {} {}", t.request.method, WithoutQuery(t.request.url));
  t.fetch = emscripten_fetch(&attr, t.request.url.c_str());
  if (t.fetch == nullptr) t.Fail("HTTP is unavailable");
  return t.id;
}

// Settles the response before any callback sees it. The size is checked here as well, since local
// answers never pass through OnProgress().
void HttpClient::Deliver(Transfer& t) {
  t.Close();
  HttpResponse& r = t.response;
  if (r.error.empty() && r.body.size() > t.request.max_body_bytes) {
    r.too_large = true;
    r.error = "the answer is larger than " + std::to_string(t.request.max_body_bytes) + " bytes";
    r.body.clear();
  }
  // Counted before a download clears the body, so the number survives. A request that failed has
  // no body left and counts 0.
  r.bytes_received = r.body.size();
  if (r.error.empty() && !t.request.download_to.empty()) {
    // Another status, such as 404, writes no file and sets no error; the caller has to look at
    // status, as the body is dropped either way.
    if (r.status >= 200 && r.status < 300) {
      // Written beside the target and moved into place, so a failure leaves nothing behind.
      std::filesystem::path temp = t.request.download_to;
      temp += ".part";
      std::error_code ec;
      {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
        if (!out) r.error = "cannot write " + t.request.download_to.string();
      }
      if (r.error.empty()) std::filesystem::rename(temp, t.request.download_to, ec);
      if (ec) r.error = "cannot move download to " + t.request.download_to.string();
      if (!r.error.empty()) std::filesystem::remove(temp, ec);
    }
    r.body.clear();
  }
  if (r.error.empty()) {
    log::Debug("http {} {} -> {} ({} bytes)", t.request.method, WithoutQuery(t.request.url),
               r.status, r.bytes_received);
  } else {
    r.body.clear();
    log::Debug("http {} {} failed: {}", t.request.method, WithoutQuery(t.request.url), r.error);
  }
  // After a success the last progress report reads as complete, say 500 of 500, even if the
  // browser never gave a total.
  t.progress_now = r.bytes_received;
  t.progress_total = r.bytes_received;
}

// A deadline equal to now has passed, so a timeout of 0 seconds ends at the next Poll(). No user
// callback runs in here, so the map can be walked directly.
void HttpClient::Expire() {
  const double now = NowSeconds();
  for (auto& [id, t] : transfers_) {
    if (t->finished || t->local || now < t->deadline) continue;
    // Closed before failing, so a late browser callback finds no userData and leaves the result
    // alone.
    t->Close();
    t->response.timed_out = true;
    t->Fail("timed out after " + std::to_string(t->request.timeout_seconds) + " s");
  }
}

// The order is local answers, timeouts, progress of running requests, then finished ones. The
// callbacks may send or cancel requests, so ids are collected first and looked up again rather
// than holding an iterator across a call. A Poll() made from inside a callback returns at once.
void HttpClient::Poll() {
  if (polling_) return;
  polling_ = true;
  // Clears polling_ on every way out, including an exception from a callback; otherwise later
  // polls would do nothing.
  struct ResetFlag {
    bool& flag;
    ~ResetFlag() { flag = false; }
  } reset{polling_};

  // The embedded server answers what was sent since the last frame.
  std::vector<RequestId> local;
  for (const auto& [id, t] : transfers_) {
    if (t->local && !t->finished) local.push_back(id);
  }
  for (RequestId id : local) {
    Transfer& t = *transfers_.at(id);
    t.response = local_handler_(t.request);
    t.MarkDone();
  }
  Expire();

  std::vector<RequestId> moving;
  for (const auto& [id, t] : transfers_) {
    if (!t->finished && t->on_progress) moving.push_back(id);
  }
  for (RequestId id : moving) ReportProgress(id);

  std::vector<RequestId> done;
  // Taking the whole list leaves finished_ free for requests that finish during the callbacks
  // below; those wait for the next Poll().
  done.swap(finished_);
  for (RequestId id : done) {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) continue;
    Deliver(*it->second);
    // False means on_progress cancelled this request, and then on_done must not run.
    if (!ReportProgress(id)) continue;
    it = transfers_.find(id);
    if (it == transfers_.end()) continue;
    // Out of the map before on_done, so InFlight() no longer counts it and cancelling its own id
    // changes nothing. The local pointer keeps the response alive during the call.
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    if (t->on_done) t->on_done(t->response);
  }
}

// Tells whether the transfer still exists afterwards, since its callback may cancel it. Unchanged
// counts make no call.
bool HttpClient::ReportProgress(RequestId id) {
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return false;
  Transfer& t = *it->second;
  if (!t.on_progress ||
      (t.progress_now == t.reported_now && t.progress_total == t.reported_total)) {
    return true;
  }
  t.reported_now = t.progress_now;
  t.reported_total = t.progress_total;
  // A copy, because a Cancel() from inside the callback destroys the Transfer and the function
  // stored in it.
  ProgressCallback callback = t.on_progress;
  callback(t.reported_now, t.reported_total);
  return transfers_.contains(id);
}

// Erasing destroys the Transfer, whose Close() aborts the fetch, and on_done is never called. An
// id still in finished_ is passed over by Poll(); an unknown id is ignored.
void HttpClient::Cancel(RequestId id) {
  transfers_.erase(id);
}

// Includes requests that have finished but still wait for Poll() to deliver them.
size_t HttpClient::InFlight() const {
  return transfers_.size();
}

}  // namespace engine

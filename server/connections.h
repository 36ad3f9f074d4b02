#pragma once
// The game server's connections: one thread waits on every socket at once and reads whole
// requests, then hands each complete request to a pool of workers. A worker never waits on a
// peer, so slow or idle peers cost a socket and a buffer, not a thread; each is cut off at its
// deadline.

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/result.h"
#include "server/server.h"

namespace server {

// The routes, answering one request already read whole. httplib parses and answers it as it
// would off a socket; only the waiting on the peer is ours.
class Routes : public httplib::Server {
 public:
  // `request` holds one request's bytes. Returns the answer's bytes; `close` tells whether the
  // connection ends after it (asked for, or the request was not understood).
  std::string Answer(const std::string& request, const std::string& remote_ip, int remote_port,
                     bool close_connection, bool& close);
};

// Finds where one request ends in a buffer that grows as bytes arrive, without reading any byte
// twice: a peer sending one byte per packet costs no more than one sending it all at once.
class RequestFramer {
 public:
  enum class State {
    kIncomplete,
    kComplete,      // length() bytes are one request
    kHeadTooLarge,  // no end of the head within the bound
    kBodyTooLarge,  // a chunked body past the bound
    kMalformed,     // the chunked framing is broken
  };

  RequestFramer(std::size_t max_head_bytes, std::size_t max_body_bytes)
      : max_head_(max_head_bytes), max_body_(max_body_bytes) {}

  // `buffer` starts with the request and holds at least what the last call saw.
  State Scan(std::string_view buffer);
  void Reset();

  // Valid once complete. The length may stop at the head alone when the body is not to be read
  // (a declared length past the bound, or one that is not a number): the connection then closes
  // after the answer.
  std::size_t length() const { return length_; }
  bool close_after() const { return close_after_; }
  // The head is in and asks for "100 Continue" before the body.
  bool expects_continue() const { return expects_continue_; }
  bool head_done() const { return stage_ != Stage::kHead; }

 private:
  enum class Stage { kHead, kFixedBody, kChunkSize, kChunkData, kChunkEnd, kTrailers, kDone };
  void ReadHead(std::string_view head);

  std::size_t max_head_;
  std::size_t max_body_;
  Stage stage_ = Stage::kHead;
  std::size_t pos_ = 0;  // next byte to look at
  std::size_t body_start_ = 0;
  std::size_t trailers_start_ = 0;
  std::size_t content_length_ = 0;
  std::size_t chunk_left_ = 0;
  std::size_t body_bytes_ = 0;
  std::size_t length_ = 0;
  bool chunked_ = false;
  bool close_after_ = false;
  bool expects_continue_ = false;
};

class Connections {
 public:
  Connections(const Config& config, Routes& routes);
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Loads the certificate when the config names one and binds; returns the port.
  engine::Result<int> Bind();
  // Serves until Stop, on the calling thread; the workers end before it returns.
  void Run();
  // From any thread.
  void Stop();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace server

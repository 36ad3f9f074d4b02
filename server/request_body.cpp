#include "server/request_body.h"

#include <httplib.h>

#include <algorithm>

namespace server {

bool ReadBody(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& read, std::size_t max_bytes, std::string& body) {
  body.clear();
  if (req.is_multipart_form_data()) {
    // The game sends plain forms only; the library's multipart parser is not run at all.
    res.status = 415;
    return false;
  }
  // Past the cap the rest is read and dropped up to as much again, so a client a little over
  // still gets its answer on a connection that stays usable; beyond that reading stops and the
  // connection ends.
  const std::size_t drop_limit = max_bytes > SIZE_MAX / 2 ? SIZE_MAX : 2 * max_bytes;
  std::size_t seen = 0;
  const bool complete = read([&](const char* data, std::size_t size) {
    seen = size > SIZE_MAX - seen ? SIZE_MAX : seen + size;
    if (seen <= max_bytes) {
      body.append(data, size);
      return true;
    }
    body.clear();
    body.shrink_to_fit();
    return seen <= drop_limit;
  });
  if (complete && seen <= max_bytes) return true;
  body.clear();
  res.status = seen > max_bytes || res.status == 413 ? 413 : 400;
  // What is left of the body would be read as the next request: the client is told not to
  // send one on this connection.
  if (!complete) res.set_header("Connection", "close");
  return false;
}

std::size_t FormFieldCount(const std::string& body) {
  if (body.empty()) return 0;
  return static_cast<std::size_t>(std::count(body.begin(), body.end(), '&')) + 1;
}

}  // namespace server

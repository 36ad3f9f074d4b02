#include "server/request_body.h"

#include <httplib.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace server {
namespace {

// The non-empty pieces of `text` between `separator`s, blanks around each trimmed.
std::vector<std::string_view> Pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) out.push_back(piece);
    start = end + 1;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hex digits at `at`, or -1.
long HexAt(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int d = HexDigit(s[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' && i + 1 < s.size() && s[i + 1] == 'u') {
      if (const long cp = HexAt(s, i + 2, 4); cp >= 0) {
        AppendUtf8(out, static_cast<unsigned long>(cp));
        i += 5;
        continue;
      }
    } else if (c == '%') {
      if (const long byte = HexAt(s, i + 1, 2); byte >= 0) {
        out += static_cast<char>(byte);
        i += 2;
        continue;
      }
    } else if (c == '+') {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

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

std::map<std::string, std::string> ParseForm(const std::string& text) {
  std::map<std::string, std::string> fields;
  for (std::string_view pair : Pieces(text, '&')) {
    const std::vector<std::string_view> parts = Pieces(pair, '=');
    if (parts.empty()) continue;
    const std::string_view value = parts.size() > 1 ? parts.back() : std::string_view();
    fields.emplace(Decode(parts.front()), Decode(value));
  }
  return fields;
}

}  // namespace server

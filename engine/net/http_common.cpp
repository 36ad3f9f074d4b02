// What both HTTP clients share (libcurl's on the desktop, the browser's fetch in the page).

#include <algorithm>

#include "engine/net/http.h"

namespace engine {
namespace {

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size test comes first so that std::equal never reads past the end of b.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// Bytes are taken as unsigned because kHex is indexed with their upper bits: a UTF-8 "é" is C3 A9
// and comes out as %C3%A9. A space becomes +, so a real + has to be escaped, as %2B.
void AppendFormEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

}  // namespace

// The first match wins when a header is repeated; an absent header and an empty one both give an
// empty string.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

// The fields (a, "1 2") and (b, "x&y") give a=1+2&b=x%26y; no fields give an empty string.
std::string HttpClient::FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out += '&';
    first = false;
    AppendFormEscaped(out, name);
    out += '=';
    AppendFormEscaped(out, value);
  }
  return out;
}

}  // namespace engine

#pragma once
// The endpoint reads a request's body itself, under the server's cap whatever its framing: a
// declared length, chunks, or compressed. The library's own cap sees a declared length only,
// and its form reader refuses forms over 8 KiB, a limit built into the shared library that no
// define in this program can lift.

#include <cstddef>
#include <map>
#include <string>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace server {

// The body, at most `max_bytes` of it after any decompression. False when it is refused: then
// `res.status` says why (413 when it is larger than the cap, 415 for a multipart body, 400 when
// it cannot be read).
bool ReadBody(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& read, std::size_t max_bytes, std::string& body);

// A form has at most this many fields: the game sends seventeen at most, and each field costs
// the server far more memory than its few bytes on the wire.
inline constexpr std::size_t kMaxFormFields = 64;
// The number of fields in form text, counted before it is split.
std::size_t FormFieldCount(const std::string& body);

// The fields of form text (application/x-www-form-urlencoded) as httplib reads them: pairs split
// at '&' and their first '=', blanks around each trimmed and empty ones skipped, '+' a space, %XX
// a byte and %uXXXX a character in UTF-8; a name given twice keeps its first value. The browser
// build has httplib's header but not its library, so it reads forms with this.
std::map<std::string, std::string> ParseForm(const std::string& text);

}  // namespace server

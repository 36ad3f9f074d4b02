// The browser build reads forms with server::ParseForm (it has httplib's header only); the
// desktop reads them with httplib. Both must see the same fields.

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <string>

#include "server/request_body.h"

namespace {

// httplib collects the pairs in a multimap, where equal keys stay in arrival order. Emplacing into
// a plain map ignores a key it already holds, so the first value wins: "a=1&a=2" becomes a=1.
std::map<std::string, std::string> AsHttplibReadsIt(const std::string& text) {
  httplib::Params params;
  httplib::detail::parse_query_text(text, params);
  std::map<std::string, std::string> fields;
  for (const auto& [key, value] : params) fields.emplace(key, value);
  return fields;
}

TEST(ServerForm, ReadsFormsAsHttplibDoes) {
  // No expected values are written down: for malformed input such as "%zz" or a cut-off "%4",
  // whatever httplib yields is the right answer.
  const char* const cases[] = {
      "",
      "a=1",
      "a=1&b=2",
      "player_id=42&access_token=ab%2Fcd%3D%3D",
      "name=two+words&x=%41%42",
      "a=1&a=2",
      "a=&b=2",
      "=x&b=2",
      "a&b=2",
      "&&a=1&&",
      "a=b=c",
      " a = 1 &b=2",
      "k=%zz&m=%4",
      "u=%u00e9%u20AC",
      "k%20ey=v%2Bw",
      "a=1;b=2",
  };
  for (const char* text : cases) {
    EXPECT_EQ(server::ParseForm(text), AsHttplibReadsIt(text)) << "form: \"" << text << "\"";
  }
}

TEST(ServerForm, DecodesTheGameFields) {
  // Fixed expectations, independent of httplib's parser: "+" becomes a space and "%25" a percent
  // sign.
  const auto fields = server::ParseForm("device_id=d-1&level=12&name=Ann+Lee&note=50%25");
  const std::map<std::string, std::string> want = {
      {"device_id", "d-1"}, {"level", "12"}, {"name", "Ann Lee"}, {"note", "50%"}};
  EXPECT_EQ(fields, want);
}

}  // namespace

/*
 * Feeds JSON documents to the shape check and whole answers to the two checks built around it, and
 * compares the verdicts with tables of expected outcomes. The shape tests start from one document
 * that passes and change a single member per row, so the error text can be tied to that change.
 * The answer tests vary the HTTP code, the text and the status envelope instead, and run both
 * checks on the same input to show where they differ.
 */
#include "services/answer_shape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using services::AnswerField;
using services::JsonType;

TEST(AnswerShape, EveryMemberMustBeThereWithItsType) {
  // A dot steps into an object and [] stands for each element of an array. "names[]" has no entry
  // for "names" itself, yet the table below expects a string there to be refused as "not an
  // array".
  const AnswerField shape[] = {{"a", JsonType::kObject},      {"a.n", JsonType::kInt32},
                               {"a.s", JsonType::kString},    {"a.b", JsonType::kBool},
                               {"a.f", JsonType::kNumber},    {"list", JsonType::kArray},
                               {"list[]", JsonType::kObject}, {"list[].id", JsonType::kString},
                               {"names[]", JsonType::kString}};
  // Holds members the shape does not name (extra, more, other) and an empty names array, so the
  // assertion below also shows that unknown members are let through and that an array without
  // elements satisfies its element rule.
  const nlohmann::json good =
      nlohmann::json::parse(R"({"a":{"n":-5,"s":"x","b":false,"f":0.5,"extra":null},)"
                            R"("list":[{"id":"1"},{"id":"2","more":1}],"names":[],"other":[1]})");
  ASSERT_TRUE(services::CheckShape(good, shape)) << services::CheckShape(good, shape).error();

  struct Case {
    const char* pointer;   // the member that is changed
    nlohmann::json value;  // the new value, unless the member is removed
    bool remove;
    const char* error;
  };
  // Null counts as missing, not as a wrong type. Removing "a" reports "a", not "a.n" below it.
  // 2147483648 and -2147483649 lie one past each end of the 32-bit range. In a JSON pointer "-" is
  // the place after the last element, so 4 lands in the empty names as names[0].
  const Case cases[] = {
      {"/a", nullptr, true, "a is missing"},
      {"/a", nullptr, false, "a is missing"},
      {"/a", nlohmann::json::array(), false, "a is not an object"},
      {"/a/n", nullptr, true, "a.n is missing"},
      {"/a/n", "5", false, "a.n is not a 32-bit integer"},
      {"/a/n", 1.5, false, "a.n is not a 32-bit integer"},
      {"/a/n", 2147483648LL, false, "a.n is not a 32-bit integer"},
      {"/a/n", -2147483649LL, false, "a.n is not a 32-bit integer"},
      {"/a/s", 7, false, "a.s is not a string"},
      {"/a/b", 0, false, "a.b is not true or false"},
      {"/a/f", "0.5", false, "a.f is not a number"},
      {"/list", nlohmann::json::object(), false, "list is not an array"},
      {"/list/1", "x", false, "list[1] is not an object"},
      {"/list/1", nullptr, false, "list[1] is missing"},
      {"/list/1/id", nullptr, true, "list[1].id is missing"},
      {"/list/0/id", 3, false, "list[0].id is not a string"},
      {"/names", "a", false, "names is not an array"},
      {"/names/-", 4, false, "names[0] is not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    // A fresh copy for each row, so that changes do not add up and hide which one caused the
    // error.
    nlohmann::json doc = good;
    const nlohmann::json::json_pointer at(c.pointer);
    if (c.remove) {
      // Erasing goes through the parent by key, which works because the rows that remove something
      // name object members: "/list/1/id" erases "id" from the object at "/list/1".
      doc[at.parent_pointer()].erase(at.back());
    } else {
      doc[at] = c.value;
    }
    engine::Status checked = services::CheckShape(doc, shape);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
  }
  // The edges of a 32-bit integer fit.
  for (long long n : {2147483647LL, -2147483648LL}) {
    nlohmann::json doc = good;
    doc["a"]["n"] = n;
    EXPECT_TRUE(services::CheckShape(doc, shape)) << n;
  }
  EXPECT_FALSE(services::CheckShape(nlohmann::json::array(), shape));
}

// CheckedAnswer needs status OK; CheckedAnswerOfAnyStatus drops only that demand and still wants
// code 200, JSON text, an envelope object and the members of the shape.
TEST(AnswerShape, OnlyAnOkAnswerOfTheShapeIsUsable) {
  const AnswerField shape[] = {{"ids", JsonType::kArray}};
  struct Case {
    const char* what;
    int code;
    std::optional<std::string> text;
    bool usable;
    bool usableWhateverTheStatus;
  };
  // The rows where the two flags differ have an envelope object whose status is FAIL, absent or a
  // number. The last row has a perfect body, so code 500 alone refuses it.
  const Case cases[] = {
      {"OK", 200, R"({"requestStatus":{"status":"OK"},"ids":[]})", true, true},
      {"refused", 200, R"({"requestStatus":{"status":"FAIL"},"ids":[]})", false, true},
      {"no status", 200, R"({"requestStatus":{},"ids":[]})", false, true},
      {"a status of another type", 200, R"({"requestStatus":{"status":1},"ids":[]})", false, true},
      {"no envelope", 200, R"({"ids":[]})", false, false},
      {"an envelope of another type", 200, R"({"requestStatus":"OK","ids":[]})", false, false},
      {"a null envelope", 200, R"({"requestStatus":null,"ids":[]})", false, false},
      {"a member missing", 200, R"({"requestStatus":{"status":"OK"}})", false, false},
      {"not JSON", 200, R"({"requestStatus":{"status":"OK"},"ids":[)", false, false},
      {"not an object", 200, R"([{"requestStatus":{"status":"OK"},"ids":[]}])", false, false},
      {"empty", 200, "", false, false},
      {"no text", 200, std::nullopt, false, false},
      {"a failed request", 500, R"({"requestStatus":{"status":"OK"},"ids":[]})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(services::CheckedAnswer("x", c.code, c.text, shape).ok(), c.usable);
    EXPECT_EQ(services::CheckedAnswerOfAnyStatus("x", c.code, c.text, shape).ok(),
              c.usableWhateverTheStatus);
  }
}

}  // namespace

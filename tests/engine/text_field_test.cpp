// Typed input: UTF-8 counting, the text field's focus and editing, and the headless script's
// text and key entries.

#include "engine/ui/text_field.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/headless/headless_backend.h"
#include "engine/ui/image.h"
#include "tests/support/world_fixture.h"

namespace {

using namespace engine;
using testing_support::WorldTest;

// Lengths and cuts count characters, not bytes: "caf\xC3\xA9" is five bytes but has length 4, and
// removing its last character takes both bytes of the é. A cut past the end returns the whole
// text, and an empty string stays empty.
TEST(Utf8, CountsAndCutsByCharacters) {
  struct Case {
    std::string text;
    size_t length;
    size_t cut_at;
    std::string prefix;
    std::string popped;
  };
  const Case cases[] = {
      {"", 0, 3, "", ""},
      {"abc", 3, 2, "ab", "ab"},
      {"abc", 3, 5, "abc", "ab"},
      {"caf\xC3\xA9", 4, 4, "caf\xC3\xA9", "caf"},
      {"\xC3\xA9\xC3\xA9", 2, 1, "\xC3\xA9", "\xC3\xA9"},
      {"a\xE2\x82\xAC", 2, 1, "a", "a"},                                    // three bytes
      {"\xF0\x9F\x8D\x8E!", 2, 1, "\xF0\x9F\x8D\x8E", "\xF0\x9F\x8D\x8E"},  // four bytes
      {"ab", 2, 0, "", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8Length(c.text), c.length);
    EXPECT_EQ(Utf8Prefix(c.text, c.cut_at), c.prefix);
    // Utf8PopBack edits its argument, so it works on a copy of the const case.
    std::string s = c.text;
    Utf8PopBack(s);
    EXPECT_EQ(s, c.popped);
  }
}

// Builds a text field with its label, plus a second image well away from it, so a tap can give the
// field focus or take it away. The helpers queue input and then step one frame, which is when the
// field reacts. The raw pointers lead into the world's node tree and are good as long as those
// nodes are not destroyed.
class TextFieldTest : public WorldTest {
 protected:
  void SetUp() override {
    Node* box = world.Root()->AddChild("Box");
    box->size = {400, 120};
    box->position = {0, 300};
    box->AddComponent<Image>();  // what a tap lands on
    Node* other = world.Root()->AddChild("Elsewhere");
    other->size = {200, 200};
    other->position = {0, -400};
    other->AddComponent<Image>();
    elsewhere = other;
    label = box->AddChild("Label")->AddComponent<Text>();
    field = box->AddComponent<TextField>();
    field->label = label;
    field->placeholder = "say something";
  }
  void TapOn(const Node* n) {
    Vec2 p = world.CanvasToPixels(n->CanvasPosition());
    // Down and Up are queued together, so a whole tap is handled within one frame.
    world.GetInput().Queue({PointerEventKind::Down, p});
    world.GetInput().Queue({PointerEventKind::Up, p});
    Step();
  }
  void Type(const std::string& text) {
    // The whole string travels as one event, which matters to tests that count change reports.
    world.GetInput().QueueText({TextInputEvent::Kind::Text, text});
    Step();
  }
  void Press(TextInputEvent::Kind key) {
    world.GetInput().QueueText({key, {}});
    Step();
  }

  Node* elsewhere = nullptr;
  Text* label = nullptr;
  TextField* field = nullptr;
};

TEST_F(TextFieldTest, TakesTypingOnlyWhileFocused) {
  Step();
  EXPECT_EQ(label->text, "say something");
  Type("ignored");
  EXPECT_EQ(field->Value(), "");
  EXPECT_FALSE(world.GetInput().TextInputWanted());
  TapOn(field->GetNode());
  EXPECT_TRUE(field->Focused());
  EXPECT_TRUE(world.GetInput().TextInputWanted());
  Type("hello");
  Press(TextInputEvent::Kind::Backspace);
  Type("p!");
  EXPECT_EQ(field->Value(), "hellp!");
  // rfind with position 0 is a prefix test, since it can only match at the start.
  EXPECT_EQ(label->text.rfind("hellp!", 0), 0u);  // the caret may follow
  TapOn(elsewhere);
  EXPECT_FALSE(field->Focused());
  EXPECT_EQ(label->text, "hellp!");  // no caret once let go
  Type(" more");
  EXPECT_EQ(field->Value(), "hellp!");
}

TEST_F(TextFieldTest, TheCaretBlinksAtTheEndAndComesBackWithEachKey) {
  TapOn(field->GetNode());
  Type("ab");
  const std::string caret = TextField::kCaret;
  EXPECT_EQ(label->text, "ab" + caret);
  // Idle, it goes off and on again (the clock is the virtual one: two seconds at most).
  auto step_until = [&](const std::string& shown) {
    // Gives up after 120 frames, so a caret that never changes fails the test instead of hanging
    // it.
    for (int i = 0; i < 120 && label->text != shown; ++i) {
      Step();
      // Each frame on the way must show the text with the whole caret or with none, never anything
      // else.
      EXPECT_TRUE(label->text == "ab" || label->text == "ab" + caret) << label->text;
    }
    return label->text == shown;
  };
  ASSERT_TRUE(step_until("ab"));
  ASSERT_TRUE(step_until("ab" + caret));
  // The third wait leaves the caret off, which the key press below needs to prove that it comes
  // back.
  ASSERT_TRUE(step_until("ab"));
  // A key while it is off brings it straight back.
  Press(TextInputEvent::Kind::Backspace);
  // One frame after the key the caret is already there, without waiting for the next blink.
  EXPECT_EQ(label->text, "a" + caret);
}

TEST_F(TextFieldTest, EnterAndLeavingTheScreenGiveTheKeyboardBack) {
  TapOn(field->GetNode());
  // Enter ends the typing: what came after it in the same frame is not taken.
  world.GetInput().QueueText({TextInputEvent::Kind::Text, "done"});
  world.GetInput().QueueText({TextInputEvent::Kind::Enter, {}});
  world.GetInput().QueueText({TextInputEvent::Kind::Text, "late"});
  Step();
  // "late" was queued behind Enter in the same frame, so the value is "done" and not "donelate".
  EXPECT_EQ(field->Value(), "done");
  EXPECT_FALSE(field->Focused());
  // The field has let go already; the keyboard request is checked one frame later.
  Step();
  EXPECT_FALSE(world.GetInput().TextInputWanted());

  TapOn(field->GetNode());
  ASSERT_TRUE(field->Focused());
  // Hiding the node while it is focused must end the focus too, or the keyboard would stay up for
  // a field that nobody sees.
  field->GetNode()->SetActive(false);
  Step();
  EXPECT_FALSE(world.GetInput().TextInputWanted());  // nobody asked for the keyboard
  field->GetNode()->SetActive(true);
  // Being active again does not restore the focus: without a new tap the "x" is ignored.
  Type("x");
  EXPECT_FALSE(field->Focused());
  EXPECT_EQ(field->Value(), "done");
}

TEST_F(TextFieldTest, KeepsToItsLimitAndToOneLine) {
  field->max_length = 4;
  // The limit holds for values set from code as well: seven characters are cut to "tool".
  field->SetValue("toolong");
  EXPECT_EQ(field->Value(), "tool");
  // Cleared before on_change is attached, so the log starts with the typing alone.
  field->SetValue("");
  std::string changes;
  field->on_change = [&](const std::string& v) { changes += "[" + v + "]"; };
  TapOn(field->GetNode());
  Type("a\tb\nc\xC3\xA9\xC3\xA9");  // the fifth character, a second é, is dropped whole
  // The tab and the line break are dropped and don't count towards the limit: a, b, c and é make
  // four characters in five bytes.
  EXPECT_EQ(field->Value(), "abc\xC3\xA9");
  Type("z");  // full: nothing changes, nothing is reported
  Press(TextInputEvent::Kind::Backspace);
  EXPECT_EQ(field->Value(), "abc");
  // One report for the whole typed string and one for the backspace; the refused "z" adds none.
  EXPECT_EQ(changes, "[abc\xC3\xA9][abc]");
}

TEST(HeadlessScript, DeliversTextAndKeysInOrder) {
  // Declared before the world, which is given its address, so the clock is destroyed after it.
  VirtualClock clock;
  World world{&clock};
  HeadlessBackend backend;
  BackendConfig cfg;
  cfg.draw = false;
  ASSERT_TRUE(backend.Open(cfg).ok());
  ASSERT_TRUE(backend
                  .LoadScript(R"([{"frame":1,"type":"text","text":"h\u00e9"},
                                  {"frame":1,"type":"key","key":"backspace"},
                                  {"frame":2,"type":"key","key":"enter"}])")
                  .ok());
  // Each PollEvents and BeginFrame pair moves the script on by one frame: the first brings the two
  // entries of frame 1 in the order written, the second brings the Enter of frame 2.
  backend.PollEvents(world);
  world.BeginFrame();
  const auto& first = world.GetInput().TextEvents();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].kind, TextInputEvent::Kind::Text);
  EXPECT_EQ(first[0].text, "h\xC3\xA9");
  EXPECT_EQ(first[1].kind, TextInputEvent::Kind::Backspace);
  backend.PollEvents(world);
  world.BeginFrame();
  ASSERT_EQ(world.GetInput().TextEvents().size(), 1u);
  EXPECT_EQ(world.GetInput().TextEvents()[0].kind, TextInputEvent::Kind::Enter);
  backend.PollEvents(world);
  world.BeginFrame();
  // The script has run out, and the events of the frame before are not delivered again.
  EXPECT_TRUE(world.GetInput().TextEvents().empty());

  // An unknown key name, a key entry with no key, a text entry with no text and a text that is a
  // number must each make the load fail.
  for (const char* bad :
       {R"([{"frame":1,"type":"key","key":"escape"}])", R"([{"frame":1,"type":"key"}])",
        R"([{"frame":1,"type":"text"}])", R"([{"frame":1,"type":"text","text":3}])"}) {
    EXPECT_FALSE(backend.LoadScript(bad).ok()) << bad;
  }
}

}  // namespace

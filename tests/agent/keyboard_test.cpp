// Key input into the page: event order and keyCode, the text change under the caret, Enter in a
// form, Backspace, arrows, and the window scrolling keys.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace agenttest {
namespace {

// Each test loads the page that defines prepare, state and keyLog.
class AgentKeyboard : public ::testing::Test {
 protected:
  void SetUp() override { page.loadPage("keyboard.html"); }

  // The value goes through JSON so that quotes and non-ASCII text reach the page as a valid script
  // string. Going by the setter test below, prepare also clears keyLog.
  void prepare(const std::string& id, const std::string& value, int start, int end) {
    page.run("prepare('" + id + "', " + nlohmann::json(value).dump() + ", " + std::to_string(start) + ", " +
             std::to_string(end) + ")");
  }
  // The key name is also JSON-quoted, so "\n" and emoji arrive intact.
  void sendKey(const std::string& key) {
    page.run("_tavlinInternal.keyboardInputManager.sendKey(" + nlohmann::json(key).dump() + ")");
  }
  nlohmann::json keyLog() { return page.value("keyLog"); }
  // Returns [value, selectionStart, selectionEnd] of the field, as the comparisons below use it.
  nlohmann::json state(const std::string& id) { return page.value("state('" + id + "')"); }

  AgentPage page;
};

// Each log line is the event type, the key, its keyCode where the event has one, and the target
// id. 'input' comes last, after keyup.
TEST_F(AgentKeyboard, CharacterGoesThroughAllKeyEventsThenIntoTheTextAtTheCaret) {
  prepare("text", "", 0, 0);
  // Records whether keyCode is an own property of the keydown event and whether it can be written.
  page.run("document.addEventListener('keydown', function (e) {"
           " var d = Object.getOwnPropertyDescriptor(e, 'keyCode'); window.keyCodeOwn = [!!d, d && d.writable]; }); true");
  sendKey("a");
  EXPECT_EQ(keyLog(), nlohmann::json::parse(R"(["keydown a 97 text", "keypress a 97 text", "textInput a text",
                                               "keyup a 97 text", "input text"])"));
  EXPECT_EQ(state("text"), nlohmann::json::parse(R"(["a", 1, 1])"));
  EXPECT_EQ(page.run("keyCodeOwn"), "[true,false]") << "keyCode is a read-only own property";

  // A character replaces the selection and puts the caret after it. Traced: "hello" with 1–4
  // selected loses "ell" to "Y", giving "hYo" with the caret at 2. The emoji is two UTF-16 units,
  // so after "a" the caret lands at 1 + 2 = 3.
  const struct {
    const char* before;
    int start, end;
    const char* key;
    const char* after;
    int caret;
  } cases[] = {
      {"hello", 2, 2, "X", "heXllo", 3},
      {"hello", 1, 4, "Y", "hYo", 2},
      {"hello", 5, 5, "!", "hello!", 6},
      {"ab", 1, 1, "\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80" "b", 3},  // one code point, two UTF-16 units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + " + c.key);
    prepare("text", c.before, c.start, c.end);
    sendKey(c.key);
    const auto after = state("text");
    EXPECT_EQ(after[0], c.after);
    EXPECT_EQ(after[1], c.caret);
    EXPECT_EQ(after[2], c.caret);
  }

  prepare("text", "same", 1, 1);
  // Neither a name the agent does not know nor an empty key logs any event, and the text stays as
  // it is.
  sendKey("F5");
  sendKey("");
  EXPECT_EQ(keyLog(), nlohmann::json::array()) << "unknown key names do nothing";
  EXPECT_EQ(state("text")[0], "same");
}

// Backspace logs key U+8 with keyCode 8. Traced: "abcd" with 1–3 selected deletes "bc", giving
// "ad" with the caret at 1. With the caret at 0 nothing is deleted, so no 'input' event follows.
TEST_F(AgentKeyboard, Backspace) {
  const struct {
    const char* before;
    int start, end;
    const char* after;
    int caret;
  } cases[] = {
      {"abc", 0, 0, "abc", 0},
      {"abc", 2, 2, "ac", 1},
      {"abc", 3, 3, "ab", 2},
      {"abcd", 1, 3, "ad", 1},
      {"abc", 0, 2, "c", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " at " + std::to_string(c.start) + "-" + std::to_string(c.end));
    prepare("text", c.before, c.start, c.end);
    sendKey("Backspace");
    const auto after = state("text");
    EXPECT_EQ(after[0], c.after);
    EXPECT_EQ(after[1], c.caret);
    auto expectedLog = nlohmann::json::parse(
        R"(["keydown U+8 8 text", "keypress U+8 8 text", "textInput U+8 text", "keyup U+8 8 text"])");
    // 'input' is expected only when the text actually changed.
    if (std::string(c.before) != c.after) {
      expectedLog.push_back("input text");
    }
    EXPECT_EQ(keyLog(), expectedLog) << "at position 0 the key events go out and nothing changes";
  }
}

// A character outside the first plane is two UTF-16 units: typed, stepped over and deleted
// whole, so the keys after it never land between its halves.
TEST_F(AgentKeyboard, ACharacterOfTwoUnitsIsTypedSteppedOverAndDeletedWhole) {
  // Both characters are 4 bytes in UTF-8 and 2 UTF-16 units in the field.
  const std::string smile = "\xF0\x9F\x98\x80";   // U+1F600
  const std::string heart = "\xF0\x9F\x92\x9C";   // U+1F49C
  prepare("text", "", 0, 0);
  for (const std::string& key : {smile, std::string("x"), heart}) sendKey(key);
  // 2 + 1 + 2 = 5 units, so the caret ends at 5.
  EXPECT_EQ(state("text"), (nlohmann::json{smile + "x" + heart, 5, 5}));
  // Traced from caret 5: one ArrowLeft steps over the heart to 3. Three go 5 → 3 → 2 → 0, and
  // ArrowRight then jumps over the smile to 2. Typing "y" at 2 leaves the caret at 3. Backspace at
  // 5 removes the heart, and Backspace at 2 removes the smile.
  const struct {
    std::vector<std::string> keys;
    std::string text;
    int caret;
  } cases[] = {
      {{"ArrowLeft"}, smile + "x" + heart, 3},
      {{"ArrowLeft", "ArrowLeft", "ArrowLeft"}, smile + "x" + heart, 0},
      {{"ArrowLeft", "ArrowLeft", "ArrowLeft", "ArrowRight"}, smile + "x" + heart, 2},
      {{"ArrowLeft", "ArrowLeft", "y"}, smile + "yx" + heart, 3},
      {{"Backspace"}, smile + "x", 3},
      {{"ArrowLeft", "ArrowLeft", "Backspace"}, "x" + heart, 0},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& k : c.keys) trace += k + " ";
    SCOPED_TRACE(trace);
    // An input and a text area must behave the same way.
    for (const char* field : {"text", "area"}) {
      prepare(field, smile + "x" + heart, 5, 5);
      for (const auto& key : c.keys) sendKey(key);
      EXPECT_EQ(state(field), (nlohmann::json{c.text, c.caret, c.caret})) << field;
    }
  }
}

TEST_F(AgentKeyboard, ArrowsMoveTheCaretInAFieldAndScrollTheWindowOtherwise) {
  // A selection collapses on the side of the arrow: ArrowLeft on 1–3 gives 1 and ArrowRight gives
  // 3. At either end the caret stays put. Each arrow still logs its four key events, and no
  // 'input' event follows.
  const struct {
    const char* key;
    int start, end;
    int caret;
  } cases[] = {
      {"ArrowLeft", 2, 2, 1}, {"ArrowLeft", 0, 0, 0}, {"ArrowLeft", 1, 3, 1},
      {"ArrowRight", 2, 2, 3}, {"ArrowRight", 4, 4, 4}, {"ArrowRight", 1, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.start) + "-" + std::to_string(c.end));
    prepare("text", "abcd", c.start, c.end);
    sendKey(c.key);
    EXPECT_EQ(state("text"), (nlohmann::json{"abcd", c.caret, c.caret}));
    const std::string k = c.key;
    EXPECT_EQ(keyLog(), (nlohmann::json{"keydown " + k + " 65 text", "keypress " + k + " 65 text",
                                        "textInput " + k + " text", "keyup " + k + " 65 text"}));
  }
  EXPECT_EQ(page.run("[scrollX, scrollY]"), "[0,0]") << "arrows in a field do not scroll";

  // Up and down scroll even while a field has the focus.
  prepare("text", "abcd", 1, 1);
  // The window scrolls even though the caret is in a field. Two steps down and one up leave
  // scrollY at 50, one net step.
  sendKey("ArrowDown");
  sendKey("ArrowDown");
  sendKey("ArrowUp");
  EXPECT_EQ(page.run("[scrollX, scrollY]"), "[0,50]");
  // Up and down leave the caret and the text as they were.
  EXPECT_EQ(state("text"), (nlohmann::json{"abcd", 1, 1}));

  // The log is cleared by hand because prepare is not called before these keys.
  page.run("document.activeElement.blur(); keyLog = []; true");
  sendKey("ArrowRight");
  sendKey("ArrowRight");
  sendKey("ArrowLeft");
  // With no field focused, left and right scroll the window sideways by the same net step, and no
  // key events are logged.
  EXPECT_EQ(page.run("[scrollX, scrollY]"), "[50,50]");
  EXPECT_EQ(keyLog(), nlohmann::json::array());
}

// Enter in a form's input logs no key events, only the submit event and then the submit() call,
// and it leaves the value as it was.
TEST_F(AgentKeyboard, EnterSubmitsTheFormOfAnInputWithoutKeyEvents) {
  prepare("formfield", "query", 5, 5);
  sendKey("Enter");
  EXPECT_EQ(keyLog(), nlohmann::json::parse(R"js(["submit form", "submit()"])js"));
  EXPECT_EQ(state("formfield")[0], "query");

  // A page that cancels the submit event keeps the form from being submitted.
  page.run("document.getElementById('form').addEventListener('submit', function (e) { e.preventDefault(); }); true");
  prepare("formfield", "query", 5, 5);
  sendKey("Enter");
  // Cancelling the submit event removes the submit() entry from the log.
  EXPECT_EQ(keyLog(), nlohmann::json::parse(R"(["submit form"])"));
}

// Enter and a line feed are the same key here: U+13 with keyCode 13. Both add one line break, so
// the caret moves from 1 to 2.
TEST_F(AgentKeyboard, EnterAndLineFeedInATextAreaInsertALineBreak) {
  for (const char* key : {"Enter", "\n"}) {
    SCOPED_TRACE(key);
    prepare("area", "ab", 1, 1);
    sendKey(key);
    EXPECT_EQ(keyLog(), nlohmann::json::parse(R"(["keydown U+13 13 area", "keypress U+13 13 area",
                                                 "textInput U+13 area", "keyup U+13 13 area", "input area"])"));
    const auto after = state("area");
    EXPECT_EQ(after[0], "a\nb") << "the text area keeps the carriage return as its line break";
    EXPECT_EQ(after[1], 2);
  }
}

// The DOM gives email and number inputs no selection API; these two become text fields, while
// password and search, which have one, keep their type.
TEST_F(AgentKeyboard, InputsOutsideTheTextTypesBecomeTextFieldsAtTheFirstCharacter) {
  const struct {
    const char* id;
    const char* typeAfter;
  } cases[] = {
      {"email", "text"}, {"number", "text"}, {"password", "password"}, {"search", "search"}, {"text", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Only the id is passed; going by the other tests, prepare also clears the log.
    page.run(std::string("prepare('") + c.id + "')");
    sendKey("7");
    EXPECT_EQ(page.value(std::string("[document.getElementById('") + c.id + "').type, document.getElementById('" +
                         c.id + "').value]"),
              (nlohmann::json{c.typeAfter, "7"}));
  }
}

TEST_F(AgentKeyboard, CancelledKeyEventsStopTheTextChangeButNotTheOtherEvents) {
  // cancelOnce removes itself after its first run, so each pass cancels only its own event type.
  // Cancelling any one of the four events keeps the text unchanged, yet all four events are still
  // logged and no 'input' follows.
  for (const char* cancelled : {"keydown", "keypress", "textInput", "keyup"}) {
    SCOPED_TRACE(cancelled);
    page.run(std::string("window.cancelOnce = function (e) { e.preventDefault(); "
                         "document.removeEventListener('") + cancelled + "', cancelOnce); };"
             "document.addEventListener('" + cancelled + "', cancelOnce); true");
    prepare("text", "xy", 1, 1);
    sendKey("a");
    EXPECT_EQ(keyLog(), nlohmann::json::parse(R"(["keydown a 97 text", "keypress a 97 text", "textInput a text",
                                                 "keyup a 97 text"])"));
    EXPECT_EQ(state("text")[0], "xy");
  }
  // A page that only stops the textInput event still gets the character once.
  page.run("document.getElementById('text').addEventListener('textInput', function (e) { e.stopPropagation(); }); true");
  prepare("text", "xy", 1, 1);
  sendKey("a");
  EXPECT_EQ(state("text"), (nlohmann::json{"xay", 2, 2}));
}

// The page puts its own value setter on the field, which adds "page wrote " to whatever it is
// given.
TEST_F(AgentKeyboard, WritesPastAValueSetterOfThePage) {
  page.run(R"js(
    var field = document.getElementById("text");
    var native = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
    Object.defineProperty(field, "value", {
      get: function () { return native.get.call(this); },
      set: function (v) { keyLog.push("page setter"); native.set.call(this, "page wrote " + v); }
    });
    true
  )js");
  prepare("text", "", 0, 0);  // the page's own setter runs here, before the log is cleared
  sendKey("q");
  // Traced: prepare set the value through the page's setter, giving "page wrote ". "q" at caret 0
  // makes "qpage wrote ". Calling the page's setter again would have given "page wrote qpage wrote
  // ".
  EXPECT_EQ(state("text")[0], "qpage wrote ") << "the page's setter would have added its prefix again";
  // The four key events and 'input'; no "page setter" line, so the agent did not call the setter.
  EXPECT_EQ(keyLog().size(), 5u);
  EXPECT_EQ(keyLog().back(), "input text");
}

TEST_F(AgentKeyboard, TypesIntoAnEditableElementAtTheSelection) {
  // placeCaret puts a collapsed caret at the given offset in the editable's first text node and
  // clears the log. editableState returns the text, whether the anchor is still that node, the
  // offset and whether the selection is collapsed.
  page.run(R"js(
    window.placeCaret = function (offset) {
      var editable = document.getElementById("editable");
      editable.focus();
      var range = document.createRange();
      range.setStart(editable.firstChild, offset);
      range.collapse(true);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      keyLog = [];
      return true;
    };
    window.editableState = function () {
      var s = getSelection(), editable = document.getElementById("editable");
      return [editable.innerText, s.anchorNode === editable.firstChild, s.anchorOffset, s.isCollapsed];
    };
    true
  )js");
  page.run("placeCaret(1)");
  sendKey("x");
  // Traced: the text starts as "ab", so "x" at offset 1 gives "axb" with the caret at 2.
  EXPECT_EQ(page.run("editableState()"), R"(["axb",true,2,true])");
  EXPECT_EQ(keyLog().back(), "input editable");
  page.run("placeCaret(3)");
  sendKey("Backspace");
  // Backspace at offset 3 removes "b", leaving "ax" with the caret at 2.
  EXPECT_EQ(page.run("editableState()"), R"(["ax",true,2,true])");
  // Deleting the last characters leaves no node for the caret; that must not throw.
  page.run("placeCaret(2)");
  sendKey("Backspace");
  sendKey("Backspace");
  // Two Backspaces at offset 2 empty the element.
  EXPECT_EQ(page.run("document.getElementById('editable').innerText"), "\"\"");
}

}  // namespace
}  // namespace agenttest

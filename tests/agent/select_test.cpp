// The drop-down list drawn in the page in place of a single-choice select's native one.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

// Script that is true once the single-choice select carries the managed attribute in the tavlin
// namespace.
constexpr const char* managed = "document.getElementById('single').hasAttributeNS('tavlin', 'managed')";

class AgentSelect : public ::testing::Test {
 protected:
  // The page marks selects some time after loading, so SetUp waits for the mark. A failed ASSERT
  // here stops the test before it runs.
  void SetUp() override {
    page.loadPage("select.html");
    ASSERT_TRUE(page.waitUntil(managed, "the select to be managed"));
  }

  // Clicks the centre of the element the expression gives, through the pointer input manager.
  void clickOn(const std::string& element) {
    // centre() is a page script that gives the element's centre as [x, y]. The click goes through
    // the pointer input manager at those coordinates rather than as a DOM event on the element.
    page.run("var c = centre(" + element + "); _tavlinInternal.pointerInputManager.click(c[0], c[1]); true");
  }
  // A click event alone: a synthetic press on a select would also open the engine's own list,
  // which an off-screen view cannot show.
  bool open(const std::string& id) {
    page.run("document.getElementById('" + id + "').dispatchEvent(new MouseEvent('click', { bubbles: true })); true");
    // True once list() returns an element, meaning the drawn list exists.
    return page.waitUntil("list() !== null", "the list to open");
  }

  AgentPage page;
};

TEST_F(AgentSelect, ManagesSingleChoiceSelectsOnly) {
  // The managed select gains a tavlin:managed="true" attribute. The multiple and disabled selects
  // keep only their 3 own attributes, so neither is marked.
  EXPECT_EQ(page.run(R"js(
    var single = document.getElementById("single");
    var attribute = single.getAttributeNodeNS("tavlin", "managed");
    [attribute.value, attribute.namespaceURI, attribute.name,
     document.getElementById("multiple").attributes.length, document.getElementById("disabled").attributes.length]
  )js"),
            R"x(["true","tavlin","managed",3,3])x");
  page.run("var late = document.createElement('select'); late.id = 'late'; late.innerHTML = '<option>z</option>';"
           "document.body.appendChild(late); true");
  // The wait shows that a select appended after loading is marked as well, without any further
  // call from the test.
  EXPECT_TRUE(page.waitUntil("late.getAttributeNS('tavlin', 'managed') === 'true'", "a select added later"));
}

TEST_F(AgentSelect, ASelectClickedAsSoonAsItIsThereOpensItsList) {
  // The new select is clicked straight after it is appended, with no wait for it to be marked, and
  // its list must still open.
  page.run("var now = document.createElement('select'); now.id = 'now'; now.innerHTML = '<option>y</option>';"
           "document.body.appendChild(now); true");
  EXPECT_TRUE(open("now")) << "clicked before the timer looked at it";
}

TEST_F(AgentSelect, OpensAListUnderTheSelectAndAnItemClickPicksIt) {
  ASSERT_TRUE(open("single"));
  // The container is fixed on all four sides at 0px under body, covering the view. The list inside
  // it is absolute at 20px, 54px and 150px wide, scrolls at 300px, and the select's own display
  // stays unset.
  EXPECT_EQ(page.run(R"js(
    var container = list().parentNode, cs = container.style, s = list().style;
    [container.parentNode === document.body, cs.position, cs.top, cs.right, cs.bottom, cs.left,
     s.position, s.left, s.top, s.width, s.display, s.backgroundColor, s.maxHeight, s.overflow, s.textAlign,
     s.border, document.getElementById("single").style.display]
  )js"),
            R"x([true,"fixed","0px","0px","0px","0px","absolute","20px","54px","150px","block","white",)x"
            R"x("300px","scroll","left","1px solid rgb(188, 188, 188)",""])x");
  // Only the currently chosen option, Banana, carries selected="true". All three items share the
  // same padding, colour, font and default cursor.
  EXPECT_EQ(page.run(R"js(
    items().map(function (item) {
      var s = item.style;
      return [item.innerText, item.getAttribute("selected"), s.display, s.padding, s.color, s.cursor, s.fontSize,
              s.fontWeight].join("|");
    })
  )js"),
            R"x(["Apple||block|6px 10px|rgb(30, 30, 30)|default|15px|700",)x"
            R"x("Banana|true|block|6px 10px|rgb(30, 30, 30)|default|15px|700",)x"
            R"x("Cherry||block|6px 10px|rgb(30, 30, 30)|default|15px|700"])x");

  // Hovering highlights the item under the mouse and drops the selected mark.
  page.run("var c = centre(items()[0]); _tavlinInternal.pointerInputManager.movePointer(c[0], c[1]); true");
  EXPECT_EQ(page.run("[items()[1].hasAttribute('selected'), items()[0].style.backgroundColor, items()[0].style.color]"),
            R"x([false,"rgb(18, 117, 255)","white"])x");
  // Moving on to the second item returns the first to unset and rgb(30, 30, 30) and highlights the
  // second.
  page.run("var c = centre(items()[1]); _tavlinInternal.pointerInputManager.movePointer(c[0], c[1]); true");
  EXPECT_EQ(page.run("[items()[0].style.backgroundColor, items()[0].style.color, items()[1].style.backgroundColor]"),
            R"x(["unset","rgb(30, 30, 30)","rgb(18, 117, 255)"])x");

  // The log is emptied and the select focused so the click's events and its effect on focus can be
  // checked.
  page.run("selectLog = []; document.getElementById('single').focus(); true");
  clickOn("items()[2]");
  // Cherry, the third item, gives value "c". The list closes, and focus leaves the select, so the
  // active element's id is empty.
  EXPECT_EQ(page.run("[document.getElementById('single').value, list(), document.activeElement.id]"),
            R"x(["c",null,""])x");
  EXPECT_EQ(page.value("selectLog"), nlohmann::json::parse(R"x(["input single true", "change single true"])x"))
      << "presses inside the list do not reach the page";
}

TEST_F(AgentSelect, ClickOutsideTheListClosesItAndTheWheelOnlyWorksInsideIt) {
  ASSERT_TRUE(open("single"));
  // Only the wheel event dispatched on the container itself is cancelled. Events on the list or on
  // an item are not, which leaves the list free to scroll.
  EXPECT_EQ(page.run(R"js(
    var onContainer = new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: 10 });
    var onList = new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: 10 });
    var onItem = new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: 10 });
    list().parentNode.dispatchEvent(onContainer);
    list().dispatchEvent(onList);
    items()[0].dispatchEvent(onItem);
    [onContainer.defaultPrevented, onList.defaultPrevented, onItem.defaultPrevented]
  )js"),
            "[true,false,false]");
  clickOn("document.body");
  // A click outside the list closes it without a choice, so the value stays "b".
  EXPECT_EQ(page.run("[list(), document.getElementById('single').value]"), R"x([null,"b"])x");
  // Opening again builds a fresh list.
  ASSERT_TRUE(open("single"));
  // Exactly one container after reopening means the earlier one went away when the list closed.
  EXPECT_EQ(page.run("document.querySelectorAll('tavlin-dropdown-container').length"), "1");
}

TEST_F(AgentSelect, LongListOpensScrolledToTheSelectedItem) {
  ASSERT_TRUE(page.waitUntil("document.getElementById('long').hasAttributeNS('tavlin', 'managed')"));
  ASSERT_TRUE(open("long"));
  // Option 20 sits more than 300px down the list, below the list's 300px max height. The list's
  // scrollTop equals the item's offsetTop, so the selected item is at the top of the list.
  EXPECT_EQ(page.run(R"js(
    var selected = list().querySelector("[selected]");
    [selected.innerText, selected.offsetTop > 300, list().scrollTop === selected.offsetTop]
  )js"),
            R"x(["Option 20",true,true])x");
}

}  // namespace
}  // namespace agenttest

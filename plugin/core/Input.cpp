// Input from the engine: each operation becomes one call of the page agent's API.
#include <cstdio>

#include "base/Text.h"
#include "base/UiThread.h"
#include "core/UwpWebView.h"

namespace websurface {

namespace {
std::string str(std::int32_t value) { return std::to_string(value); }
}  // namespace

void UwpWebView::click(std::int32_t x, std::int32_t y) {
    setFocused(true);
    executeScript("_tavlinInternal.pointerInputManager.click(" + str(toViewCoordinate(x)) + ", " +
                  str(toViewCoordinate(y)) + ");");
}

void UwpWebView::movePointer(std::int32_t x, std::int32_t y, bool flag) {
    std::string cx = str(toViewCoordinate(x));
    std::string cy = str(toViewCoordinate(y));
    executeScript("_tavlinInternal.pointerInputManager.movePointer(" + cx + ", " + cy + ", " + boolToString(flag) +
                  ");");
}

void UwpWebView::pointerDown(std::int32_t x, std::int32_t y, std::int32_t mouseButton, std::int32_t clickCount) {
    setFocused(true);
    std::string cx = str(toViewCoordinate(x));
    std::string cy = str(toViewCoordinate(y));
    executeScript("_tavlinInternal.pointerInputManager.pointerDown(" + cx + ", " + cy + ", " + str(mouseButton) +
                  ", " + str(clickCount) + ");");
}

void UwpWebView::pointerUp(std::int32_t x, std::int32_t y, std::int32_t mouseButton, std::int32_t clickCount) {
    std::string cx = str(toViewCoordinate(x));
    std::string cy = str(toViewCoordinate(y));
    executeScript("_tavlinInternal.pointerInputManager.pointerUp(" + cx + ", " + cy + ", " + str(mouseButton) + ", " +
                  str(clickCount) + ");");
}

void UwpWebView::scroll(std::int32_t deltaX, std::int32_t deltaY) {
    std::string dx = str(toViewCoordinate(deltaX));
    std::string dy = str(toViewCoordinate(deltaY));
    executeScript("window.scrollBy(" + dx + "," + dy + ");");
}

void UwpWebView::scrollAtPoint(std::int32_t deltaX, std::int32_t deltaY, std::int32_t pointerX, std::int32_t pointerY) {
    std::string dx = str(toViewCoordinate(deltaX));
    std::string dy = str(toViewCoordinate(deltaY));
    std::string px = str(toViewCoordinate(pointerX));
    std::string py = str(toViewCoordinate(pointerY));
    executeScript("_tavlinInternal.scrollManager.scrollAtPoint(" + dx + "," + dy + "," + px + "," + py + ");");
}

std::string UwpWebView::escapeKey(const std::string& key) {
    // Every key is escaped whole, so the page gets exactly the text the engine sent: a
    // quote, a backslash or a line break inside a longer key cannot break the script.
    std::string escaped;
    escaped.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\'': escaped += "\\'"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "\\x%02X", c);
                escaped += code;
            } else if (c == 0xE2 && i + 2 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(key[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(key[i + 2]) == 0xA9)) {
                // U+2028 and U+2029 end a line inside a script string too.
                escaped += static_cast<unsigned char>(key[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                escaped += static_cast<char>(c);
            }
        }
    }
    return escaped;
}

void UwpWebView::sendKey(const std::string& key) {
    setFocused(true);
    executeScript("_tavlinInternal.keyboardInputManager.sendKey('" + escapeKey(key) + "');");
}

void UwpWebView::setFocused(bool focused) {
    if (focused && focusesNativeControl()) {
        runOnUiThread([this] {
            if (webView) webView->Focus(Windows::UI::Xaml::FocusState::Programmatic);
        });
    }
    executeScript("_tavlinInternal.focusManager.setFocused(" + boolToString(focused) + ")");
}

void UwpWebView::setConsoleMessageEventsEnabled(bool enabled) {
    consoleMessageEventsEnabled.store(enabled);
    executeScript("if (window._tavlinInternal) { window._tavlinInternal.browserAgent.setConsoleMessageEventsEnabled(" +
                  boolToString(enabled) + "); }");
}

void UwpWebView::setFocusedInputFieldEventsEnabled(bool enabled) {
    focusedInputFieldEventsEnabled.store(enabled);
    if (enabled && loadedOnce.load())
        executeScript("_tavlinInternal.browserAgent.setFocusedInputFieldEventsEnabled(true)");
}

}  // namespace websurface

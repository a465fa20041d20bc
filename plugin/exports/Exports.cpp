// The exported functions the engine calls. Each copies its arguments and calls one
// operation; nothing may escape across the C interface.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "WebSurfacePlugin.h"
#include "base/Log.h"
#include "core/PluginState.h"
#include "core/UwpWebView.h"
#include "render/UwpWebView3D.h"

#define WEBSURFACE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace websurface;

namespace {

// Runs an export's body; a failure on the calling thread (memory exhausted, the UI
// thread's dispatcher unavailable) must not cross the C interface.
template <class F>
void guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// Runs the body with the instance when it is a live web view; anything else (null, a
// pointer never handed out, a destroyed instance) gets an error line naming the export.
template <class F>
void withInstance(void* instance, const char* exportName, F&& body) noexcept {
    guarded([&] {
        if (UwpWebView* view = liveInstance(instance, exportName, "the call does nothing.")) body(*view);
    });
}

// A null text where the export needs one is the caller's mistake: an error line naming the
// export and the argument, and the call does nothing.
bool textGiven(const char* text, const char* exportName, const char* argument) {
    if (text) return true;
    logError(std::string("[") + exportName + "] The argument " + argument + " is null; the call does nothing.");
    return false;
}

template <class View, class... Args>
void* createView(const char* prefix, Args&&... args) {
    // Platform errors while the constructor posts its set-up are reported the same way:
    // a C caller cannot receive an exception.
    try {
        return new View(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        const char* what = e.what();
        logError(std::string(prefix) + "An exception occurred while creating a new webview: " +
                 (what && *what ? what : "Unknown exception"));
    } catch (...) {
        logError(std::string(prefix) + "An exception occurred while creating a new webview: Unknown exception");
    }
    return nullptr;
}

// A view of negative size would never show or report anything.
bool sizeAllowed(const char* exportName, int32_t width, int32_t height) {
    if (width >= 0 && height >= 0) return true;
    guarded([&] {
        logError(std::string("[") + exportName + "] The width and height may not be negative (" +
                 std::to_string(width) + " x " + std::to_string(height) + "); returning null.");
    });
    return false;
}

}  // namespace

WEBSURFACE_EXPORT void UnityPluginLoad(IUnityInterfaces* interfaces) { unityInterfaces.store(interfaces); }

WEBSURFACE_EXPORT void UnityPluginUnload() {}

WEBSURFACE_EXPORT void* WebView_new(const char* id, int32_t width, int32_t height, int32_t holoLens) {
    if (!sizeAllowed(__func__, width, height)) return nullptr;
    return createView<UwpWebView3D>("[WebView_new] ", std::string(id ? id : ""), width, height, holoLens != 0);
}

WEBSURFACE_EXPORT void* WebView_newInNative2DMode(const char* id, int32_t x, int32_t y, int32_t width,
                                                  int32_t height) {
    if (!sizeAllowed(__func__, width, height)) return nullptr;
    return createView<UwpWebView>("[WebView_newInNative2DMode] ", std::string(id ? id : ""), x, y, width, height,
                                  true);
}

// The handle is unknown to every export from here on, also while the end is still on its
// way; a second destroy is only an error line.
WEBSURFACE_EXPORT void WebView_destroy(void* instance) {
    guarded([&] {
        if (retireInstance(instance, "WebView_destroy")) static_cast<UwpWebView*>(instance)->destroy();
    });
}

WEBSURFACE_EXPORT void WebView_setLogFunctions(LogCallback info, LogCallback warning, LogCallback error) {
    setLogFunctions(info, warning, error);
}

WEBSURFACE_EXPORT void WebView_setSendMessageFunction(SendMessageCallback sendMessage) {
    sendMessageFunction.store(sendMessage);
}

WEBSURFACE_EXPORT void WebView_setStorageEnabled(int32_t enabled) { storageEnabled.store(enabled != 0); }

WEBSURFACE_EXPORT void WebView_setCameraAndMicrophoneEnabled(int32_t enabled) {
    cameraAndMicrophoneEnabled.store(enabled != 0);
}

WEBSURFACE_EXPORT void WebView_setGeolocationEnabled(int32_t enabled) { geolocationEnabled.store(enabled != 0); }

WEBSURFACE_EXPORT void WebView_logVersionInfo() {
    guarded([] { logInfo("Using Tavlin Skylume for UWP v4.11"); });
}

WEBSURFACE_EXPORT void WebView_handleMixedRealityAppFocusChanged(int32_t hasFocus) {
    guarded([&] { UwpWebView::handleMixedRealityAppFocusChanged(hasFocus != 0); });
}

WEBSURFACE_EXPORT int32_t WebView_depositPointer(void* instance) {
    try {
        UwpWebView* view = liveInstance(instance, __func__, "returning -1.");
        return view ? depositPointer(view) : -1;
    } catch (...) {
        return -1;
    }
}

WEBSURFACE_EXPORT void WebView_removePointer(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { removePointer(&view); });
}

namespace {
void renderEventTrampoline(int32_t id) {
    try {
        onRenderEvent(id);
    } catch (...) {
    }
}
}  // namespace

WEBSURFACE_EXPORT RenderEventCallback WebView_getRenderFunction() { return &renderEventTrampoline; }

// Only a view the plug-in announced, once: any other pointer is not the plug-in's to release.
WEBSURFACE_EXPORT void WebView_destroyTexture(void* shaderResourceView) {
    guarded([&] {
        if (takeAnnouncedView(shaderResourceView)) {
            static_cast<IUnknown*>(shaderResourceView)->Release();
            return;
        }
        logError("[WebView_destroyTexture] " + pointerText(shaderResourceView) +
                 " is not a texture view announced with HandleTextureChanged, or it was given back already; "
                 "nothing is released.");
    });
}

WEBSURFACE_EXPORT void WebView_resize(void* instance, int32_t width, int32_t height) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.resize(width, height); });
}

WEBSURFACE_EXPORT void WebView_setRect(void* instance, int32_t x, int32_t y, int32_t width, int32_t height) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.setRect(x, y, width, height); });
}

WEBSURFACE_EXPORT void WebView_setVisible(void* instance, int32_t visible) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.setVisible(visible != 0); });
}

WEBSURFACE_EXPORT void WebView_setRenderingEnabled(void* instance, int32_t enabled) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.setRenderingEnabled(enabled != 0); });
}

WEBSURFACE_EXPORT void WebView_zoomIn(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.zoomIn(); });
}

WEBSURFACE_EXPORT void WebView_zoomOut(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.zoomOut(); });
}

WEBSURFACE_EXPORT void WebView_setDeepLinkingEnabled(void* instance, int32_t enabled) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.setDeepLinkingEnabled(enabled != 0); });
}

WEBSURFACE_EXPORT void WebView_setDefaultBackgroundEnabled(void* instance, int32_t enabled) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.setDefaultBackgroundEnabled(enabled != 0); });
}

WEBSURFACE_EXPORT void WebView_loadUrl(void* instance, const char* url) {
    withInstance(instance, __func__, [&, name = __func__](UwpWebView& view) {
        if (textGiven(url, name, "url")) view.loadUrl(url);
    });
}

WEBSURFACE_EXPORT void WebView_loadHtml(void* instance, const char* html) {
    withInstance(instance, __func__, [&, name = __func__](UwpWebView& view) {
        if (textGiven(html, name, "html")) view.loadHtml(html);
    });
}

WEBSURFACE_EXPORT void WebView_loadUrlWithHeaders(void* instance, const char* url, const char* headers) {
    withInstance(instance, __func__, [&, name = __func__](UwpWebView& view) {
        if (textGiven(url, name, "url") && textGiven(headers, name, "headers"))
            view.loadUrlWithHeaders(url, headers);
    });
}

WEBSURFACE_EXPORT void WebView_goBack(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.goBack(); });
}

WEBSURFACE_EXPORT void WebView_goForward(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.goForward(); });
}

WEBSURFACE_EXPORT void WebView_reload(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.reload(); });
}

WEBSURFACE_EXPORT void WebView_stopLoad(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.stopLoad(); });
}

WEBSURFACE_EXPORT void WebView_canGoBack(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.canGoBack(); });
}

WEBSURFACE_EXPORT void WebView_canGoForward(void* instance) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.canGoForward(); });
}

WEBSURFACE_EXPORT void WebView_executeJavaScript(void* instance, const char* script, const char* resultCallbackId) {
    withInstance(instance, __func__, [&, name = __func__](UwpWebView& view) {
        if (textGiven(script, name, "script"))
            view.executeJavaScript(script, resultCallbackId ? resultCallbackId : "");
    });
}

WEBSURFACE_EXPORT void WebView_click(void* instance, int32_t x, int32_t y) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.click(x, y); });
}

WEBSURFACE_EXPORT void WebView_movePointer(void* instance, int32_t x, int32_t y, int32_t flag) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.movePointer(x, y, flag != 0); });
}

WEBSURFACE_EXPORT void WebView_pointerDown(void* instance, int32_t x, int32_t y, int32_t mouseButton,
                                           int32_t clickCount) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.pointerDown(x, y, mouseButton, clickCount); });
}

WEBSURFACE_EXPORT void WebView_pointerUp(void* instance, int32_t x, int32_t y, int32_t mouseButton,
                                         int32_t clickCount) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.pointerUp(x, y, mouseButton, clickCount); });
}

WEBSURFACE_EXPORT void WebView_scroll(void* instance, int32_t deltaX, int32_t deltaY) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.scroll(deltaX, deltaY); });
}

WEBSURFACE_EXPORT void WebView_scrollAtPoint(void* instance, int32_t deltaX, int32_t deltaY, int32_t pointerX,
                                             int32_t pointerY) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.scrollAtPoint(deltaX, deltaY, pointerX, pointerY); });
}

WEBSURFACE_EXPORT void WebView_sendKey(void* instance, const char* key) {
    withInstance(instance, __func__, [&, name = __func__](UwpWebView& view) {
        if (textGiven(key, name, "key")) view.sendKey(key);
    });
}

WEBSURFACE_EXPORT void WebView_setFocused(void* instance, int32_t focused) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.setFocused(focused != 0); });
}

WEBSURFACE_EXPORT void WebView_setConsoleMessageEventsEnabled(void* instance, int32_t enabled) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.setConsoleMessageEventsEnabled(enabled != 0); });
}

WEBSURFACE_EXPORT void WebView_setFocusedInputFieldEventsEnabled(void* instance, int32_t enabled) {
    withInstance(instance, __func__, [&](UwpWebView& view) { view.setFocusedInputFieldEventsEnabled(enabled != 0); });
}

// Cookies.
#include "core/Cookies.h"

// A null URL or cookie text is taken as empty: the platform refuses it and the export
// answers as for any refused input, instead of reading through a null pointer.
WEBSURFACE_EXPORT char* WebView_getCookies(const char* url, const char* cookieName) {
    try {
        std::string text = getCookies(url ? url : "", cookieName ? cookieName : "");
        // The caller owns the copy and frees it; null only when no memory is left for it.
        char* copy = static_cast<char*>(std::malloc(text.size() + 1));
        if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    } catch (...) {
        return nullptr;
    }
}

WEBSURFACE_EXPORT bool WebView_setCookie(const char* cookieJson) {
    try {
        return setCookie(cookieJson ? cookieJson : "");
    } catch (...) {
        return false;
    }
}

WEBSURFACE_EXPORT void WebView_deleteCookies(const char* url, const char* cookieName) {
    guarded([&] { deleteCookies(url ? url : "", cookieName ? cookieName : ""); });
}

// User agent and web data.
#include "core/UserAgent.h"

// A null agent changes nothing, instead of reading through a null pointer.
WEBSURFACE_EXPORT void WebView_globallySetUserAgent(const char* userAgent) {
    if (!userAgent) return;
    guarded([&] { globallySetUserAgent(std::string(userAgent)); });
}

WEBSURFACE_EXPORT void WebView_globallySetUserAgentToMobile(int32_t mobile) {
    guarded([&] { globallySetUserAgentToMobile(mobile != 0); });
}

WEBSURFACE_EXPORT void WebView_clearAllData() {
    // Started and let go: the clearing's outcome is not reported.
    guarded([] { clearAllData(); });
}

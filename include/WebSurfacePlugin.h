/*
 * WebSurfacePlugin: the web-view plug-in's exported functions, for engine integrators.
 *
 * Strings are NUL-terminated UTF-8, read only during the call. Booleans are 32-bit
 * integers (non-zero is true). All exports are called on the engine's script thread;
 * callbacks may arrive on any thread, concurrently, and their texts are valid only
 * during the call.
 *
 * An instance handle that is null, was never returned by a creation export, or was
 * passed to WebView_destroy (from that call on) is refused by every export with an
 * error line naming the export; nothing else happens.
 */
#ifndef WEBSURFACE_PLUGIN_H
#define WEBSURFACE_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One log line: milliseconds of the steady clock, a blank, the message. */
typedef void (*LogCallback)(const char* line);
/* One message: the web view's id, the method name, the payload. */
typedef void (*SendMessageCallback)(const char* id, const char* method, const char* payload);
/* Called on the render thread with an id from WebView_depositPointer. */
typedef void (*RenderEventCallback)(int32_t eventId);

struct IUnityInterfaces;

void UnityPluginLoad(struct IUnityInterfaces* unityInterfaces);
void UnityPluginUnload(void);

/* Creation: returns the instance handle, or null when creation failed or a size is
 * negative (logged). */
void* WebView_new(const char* id, int32_t width, int32_t height, int32_t holoLens);
void* WebView_newInNative2DMode(const char* id, int32_t x, int32_t y, int32_t width, int32_t height);
void WebView_destroy(void* instance);

/* Process-wide callbacks and settings. */
void WebView_setLogFunctions(LogCallback info, LogCallback warning, LogCallback error);
void WebView_setSendMessageFunction(SendMessageCallback sendMessage);
void WebView_setStorageEnabled(int32_t enabled);
void WebView_setCameraAndMicrophoneEnabled(int32_t enabled);
void WebView_setGeolocationEnabled(int32_t enabled);
void WebView_logVersionInfo(void);
/* Non-zero when the mixed-reality application has focus: the window's content comes back;
 * zero when it lost focus: the content is taken away. */
void WebView_handleMixedRealityAppFocusChanged(int32_t hasFocus);

/* Render events: deposit an instance, then issue the render callback with the id on the
 * render thread; each deposit renders at most once. */
int32_t WebView_depositPointer(void* instance); /* -1 for a handle that is not live */
void WebView_removePointer(void* instance);
RenderEventCallback WebView_getRenderFunction(void);
/* Gives back a shader resource view announced by "HandleTextureChanged", once; any
 * other pointer is refused with an error line. */
void WebView_destroyTexture(void* shaderResourceView);

/* Layout and display. */
void WebView_resize(void* instance, int32_t width, int32_t height);
void WebView_setRect(void* instance, int32_t x, int32_t y, int32_t width, int32_t height);
void WebView_setVisible(void* instance, int32_t visible);
void WebView_setRenderingEnabled(void* instance, int32_t enabled);
void WebView_zoomIn(void* instance);
void WebView_zoomOut(void* instance);

/* Navigation. Answers arrive as messages: "HandleCanGoBackResult", "HandleCanGoForwardResult". */
void WebView_loadUrl(void* instance, const char* url);
void WebView_loadHtml(void* instance, const char* html);
/* headers: "Name: value" lines separated by line feeds. */
void WebView_loadUrlWithHeaders(void* instance, const char* url, const char* headers);
void WebView_goBack(void* instance);
void WebView_goForward(void* instance);
void WebView_reload(void* instance);
void WebView_stopLoad(void* instance);
void WebView_canGoBack(void* instance);
void WebView_canGoForward(void* instance);

/* Runs a script in the page; with a result id (null or "" for none) the result arrives as
 * "HandleJavaScriptResult" with "<id>,<result>". */
void WebView_executeJavaScript(void* instance, const char* script, const char* resultCallbackId);

/* Input, carried out in the page. Mouse buttons: 0 left, 1 right, 2 middle, 3 none. */
void WebView_click(void* instance, int32_t x, int32_t y);
/* flag: move the pointer to (0, 0) in the page. */
void WebView_movePointer(void* instance, int32_t x, int32_t y, int32_t flag);
void WebView_pointerDown(void* instance, int32_t x, int32_t y, int32_t mouseButton, int32_t clickCount);
void WebView_pointerUp(void* instance, int32_t x, int32_t y, int32_t mouseButton, int32_t clickCount);
void WebView_scroll(void* instance, int32_t deltaX, int32_t deltaY);
void WebView_scrollAtPoint(void* instance, int32_t deltaX, int32_t deltaY, int32_t pointerX, int32_t pointerY);
/* key: one character or a key name such as "Enter", "Backspace", "ArrowLeft". */
void WebView_sendKey(void* instance, const char* key);
void WebView_setFocused(void* instance, int32_t focused);
/* Page console output and focused-field changes as "HandleMessageEmitted" messages. */
void WebView_setConsoleMessageEventsEnabled(void* instance, int32_t enabled);
void WebView_setFocusedInputFieldEventsEnabled(void* instance, int32_t enabled);

/* Per-instance flags. */
void WebView_setDeepLinkingEnabled(void* instance, int32_t enabled);
void WebView_setDefaultBackgroundEnabled(void* instance, int32_t enabled);

/* Cookies of the store that all web views share; they work on the calling thread.
 * A cookie is a JSON object {"Name", "Value", "Domain", "Path", "ExpirationDate",
 * "HttpOnly", "Secure"}, "ExpirationDate" in seconds since 1970-01-01 UTC and absent
 * for a cookie without an expiry. cookieName: null or "" for every cookie of the URL.
 * Failures are logged; getCookies then answers {"Items": []}. */
#ifndef __cplusplus
#include <stdbool.h>
#endif
/* {"Items": [cookie, ...]}; the caller frees the text with free(). */
char* WebView_getCookies(const char* url, const char* cookieName);
/* All seven members are required, "ExpirationDate" too; true when the cookie was stored. */
bool WebView_setCookie(const char* cookieJson);
void WebView_deleteCookies(const char* url, const char* cookieName);

/* User agent and web data of all web views at once, on the calling thread; nothing is
 * answered or logged. The first agent call keeps the system's own agent, which
 * WebView_globallySetUserAgentToMobile(0) puts back. WebView_clearAllData starts the
 * clearing of temporary web data and returns. */
void WebView_globallySetUserAgent(const char* userAgent);
/* mobile: a fixed mobile agent ending with the system's Edge token (non-zero), or the
 * system's own agent (0). */
void WebView_globallySetUserAgentToMobile(int32_t mobile);
void WebView_clearAllData(void);

#ifdef __cplusplus
}
#endif

#endif

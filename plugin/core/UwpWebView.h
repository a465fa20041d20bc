// A web view of the engine: hosts one XAML WebView control, shown over the
// engine's view in native 2D mode (this class) or captured off screen into a
// texture in 3D mode (UwpWebView3D, derived).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/async.h"
#include "platform/web/web_view.h"

namespace websurface {

class UwpWebView {
public:
    using WebView = Windows::UI::Xaml::Controls::WebView;

    UwpWebView(std::string id, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
               bool scaleToDips);
    virtual ~UwpWebView();
    UwpWebView(const UwpWebView&) = delete;
    UwpWebView& operator=(const UwpWebView&) = delete;

    // An instance's address is its handle: never one an earlier instance had.
    static void* operator new(std::size_t size);
    static void operator delete(void* instance, std::size_t size) noexcept;

    // The virtual operations, in slot order.
    virtual void render();
    virtual void resize(std::int32_t width, std::int32_t height);
    virtual void setRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    virtual void setRenderingEnabled(bool enabled);
    virtual void setVisible(bool visible);
    virtual void zoomIn();
    virtual void zoomOut();
    virtual std::int32_t toViewCoordinate(std::int32_t value);
    virtual std::int32_t scaledHeight();
    virtual std::int32_t scaledWidth();
    virtual void handleDomContentLoaded(const std::shared_ptr<WebView>& sender,
                                        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewDOMContentLoadedEventArgs>& args);
    virtual Windows::Foundation::IAsyncAction prepareForDestroy();
    virtual bool focusesNativeControl();

    // Takes the window's content away when the mixed-reality application loses focus and
    // puts it back when it regains it.
    static Windows::Foundation::IAsyncAction handleMixedRealityAppFocusChanged(bool hasFocus);

    // Ends the instance: marks it destroyed, waits for prepareForDestroy, then on the UI
    // thread navigates the control away, takes it out of its panel and frees the instance.
    void destroy();

    // A new reference to the hosted control, or null before the set-up made it. UI thread.
    std::shared_ptr<WebView> getWebView() const;

    // What the page bridges' delegates reach the instance through: page messages arrive on
    // any thread, so the instance is unlinked under the lock before it is freed.
    struct BridgeLink {
        explicit BridgeLink(UwpWebView* view) : view(view) {}
        std::shared_mutex mutex;
        UwpWebView* view;
    };

    const std::string& getId() const { return id; }
    bool isDestroyed() const { return destroyed.load(); }

    // Navigation: the first stage runs on the calling thread, the control call on the UI thread.
    Windows::Foundation::IAsyncAction loadUrl(std::string url);
    Windows::Foundation::IAsyncAction loadHtml(std::string html);
    Windows::Foundation::IAsyncAction loadUrlWithHeaders(std::string url, std::string headers);
    Windows::Foundation::IAsyncAction goBack();
    Windows::Foundation::IAsyncAction goForward();
    Windows::Foundation::IAsyncAction reload();
    Windows::Foundation::IAsyncAction canGoBack();
    Windows::Foundation::IAsyncAction canGoForward();
    void stopLoad();

    // The PDF road: the document shown in the embedded viewer instead of navigated to.
    static bool isPdfUrl(const std::string& url);
    Windows::Foundation::IAsyncAction loadPdf(std::string url);
    // The full path of the downloaded copy in the temporary folder, or empty text.
    Windows::Foundation::IAsyncOperation<platform::hstring> downloadPdf(std::string url);
    static platform::hstring md5Hex(const platform::hstring& text);
    void navigateToPdfViewer(const platform::hstring& localPath);  // UI thread
    // Clears the temporary folder of what downloads leave: the partial files of downloads
    // cut off, and the oldest documents beyond the folder's budget (never `kept`, a
    // document's name). The first call of the process starts the cleaning at start; later
    // calls get the same action.
    static Windows::Foundation::IAsyncAction cleanTemporaryFolderAtStart();
    static Windows::Foundation::IAsyncAction cleanTemporaryFolder(platform::hstring kept);
    static void cleanTemporaryFolderNow(const platform::hstring& kept);  // waits for each step

    // Scripts in the page: with a result id the engine gets "HandleJavaScriptResult".
    Windows::Foundation::IAsyncAction executeJavaScript(std::string script, std::string resultCallbackId);
    void executeScript(std::string script);

    // The address the engine is told for a navigation's URL (local-stream URIs mapped back).
    std::string displayUrlFor(const std::string& url);
    // The "file:///" URL of a local page's stream URI, with its query and fragment; none for
    // any other URI.
    static std::optional<std::string> localFileUrlFor(const std::string& url);
    static std::string webErrorStatusName(Windows::Web::WebErrorStatus status);

    // Page messages, from the thread the bridge delivers them on.
    void handleBridgeMessage(const platform::hstring& message);
    // The agent with its start call, for the current settings and display. UI thread.
    std::string buildBrowserAgentScript();

    // Input from the engine, carried out by the page's agent.
    void click(std::int32_t x, std::int32_t y);
    void movePointer(std::int32_t x, std::int32_t y, bool flag);
    void pointerDown(std::int32_t x, std::int32_t y, std::int32_t mouseButton, std::int32_t clickCount);
    void pointerUp(std::int32_t x, std::int32_t y, std::int32_t mouseButton, std::int32_t clickCount);
    void scroll(std::int32_t deltaX, std::int32_t deltaY);
    void scrollAtPoint(std::int32_t deltaX, std::int32_t deltaY, std::int32_t pointerX, std::int32_t pointerY);
    void sendKey(const std::string& key);
    void setFocused(bool focused);
    void setConsoleMessageEventsEnabled(bool enabled);
    void setFocusedInputFieldEventsEnabled(bool enabled);
    // The key as the content of a single-quoted script string.
    static std::string escapeKey(const std::string& key);

    // Messages to the engine, sent with the instance's id.
    void sendMessage(std::string method, std::string payload);
    void sendLoadStarted();
    void sendLoadFinished();
    void sendLoadFailed(const std::string& errorName, const std::string& url);
    void sendUrlChanged(const std::string& url);
    void sendMessageEmitted(const std::string& message);

    void setDeepLinkingEnabled(bool enabled) { deepLinkingEnabled.store(enabled); }
    void setDefaultBackgroundEnabled(bool enabled) { defaultBackgroundEnabled.store(enabled); }

protected:
    // UI-thread steps.
    void initializeWebView(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, bool scaleToDips);
    void addToXamlTree(const std::shared_ptr<WebView>& control);
    static std::int32_t pixelsToDips(std::int32_t pixels);
    void destroyOnUiThread();
    void loadUrlOnUiThread(const std::string& url);
    void invokeScriptOnUiThread(const std::string& script, const std::string& resultCallbackId);
    void attachPageBridge();
    Windows::Foundation::IAsyncAction handlePageTransparencyDetermined(std::string message);
    Windows::Foundation::IAsyncAction injectBrowserAgentIntoIframes();
    // Detaches the instance from the control's events so that nothing reaches it once freed.
    void revokeEventHandlers();

    // Local content (file: and the local-stream scheme) is opened by the instance's own
    // navigations and by local pages, never by any other page: whether it may open rests
    // on who asked, never on what the view shows. UI thread only.
    // Marks a navigation of the instance's own (the engine's calls, the PDF road, a new
    // window a local page asked for), which its navigation start then takes up.
    void markOwnNavigation(const std::shared_ptr<Windows::Foundation::Uri>& target);
    // Likewise a history step the engine asked for, whose address is not known beforehand.
    void markOwnHistoryStep();
    // True, taking the mark up, when a starting navigation to the URL is one of the instance's own.
    bool takeOwnNavigation(const std::string& url);
    // False, with a warning, when a page that is not local asks for local content.
    bool pageMayOpen(const std::string& target, const std::optional<std::string>& page);

    // Event handlers.
    void handleContentLoading(const std::shared_ptr<WebView>& sender,
                              const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewContentLoadingEventArgs>& args);
    void handleNavigationStarting(const std::shared_ptr<WebView>& sender,
                                  const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNavigationStartingEventArgs>& args);
    void handleNavigationCompleted(
        const std::shared_ptr<WebView>& sender,
        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNavigationCompletedEventArgs>& args);
    void handleNewWindowRequested(
        const std::shared_ptr<WebView>& sender,
        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNewWindowRequestedEventArgs>& args);
    void handlePermissionRequested(
        const std::shared_ptr<WebView>& sender,
        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewPermissionRequestedEventArgs>& args);
    void handleUnsupportedUriSchemeIdentified(
        const std::shared_ptr<WebView>& sender,
        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewUnsupportedUriSchemeIdentifiedEventArgs>& args);
    void handleSeparateProcessLost(
        const std::shared_ptr<WebView>& sender,
        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewSeparateProcessLostEventArgs>& args);
    void handleLongRunningScriptDetected(
        const std::shared_ptr<WebView>& sender,
        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewLongRunningScriptDetectedEventArgs>& args);
    // The page failed as a whole: a warning names the cause, and the engine hears one failed
    // load, which also stands for the loads still open (their completions are not reported).
    void reportPageFailure(Windows::Web::WebErrorStatus status, const std::string& cause);

    // Members, in this order.
    std::atomic<bool> loadedOnce{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> navigating{false};
    std::shared_ptr<WebView> webView;
    std::atomic<bool> consoleMessageEventsEnabled{false};
    std::atomic<bool> deepLinkingEnabled{false};
    std::atomic<bool> defaultBackgroundEnabled{true};
    std::string id;
    std::atomic<bool> focusedInputFieldEventsEnabled{false};
    std::map<std::string, std::string> pdfUrlsByHash;
    std::mutex pdfUrlsMutex;  // serialises every access to pdfUrlsByHash

    std::shared_ptr<BridgeLink> bridgeLink = std::make_shared<BridgeLink>(this);

    // The address of the document whose content is loading or loaded; none before the first.
    std::optional<std::string> shownPage;  // UI thread only
    // The instance's own navigations whose start has not come yet, the newest last; an
    // empty one is a history step. UI thread only.
    std::deque<std::string> ownNavigations;
    // Loads and their reports, UI thread only: every navigation let through at its start ends
    // in one NavigationCompleted, so the open ones can be counted.
    int openLoads = 0;
    int loadsReportedEarly = 0;  // open loads a page failure has reported already
    std::string pageUrl;         // the address the engine was told for the newest navigation let through
    bool stuckReported = false;  // the page was reported as not answering

    // Expires when the instance ends; continuations that outlive it test it first (UI thread).
    std::shared_ptr<void> lifetime = std::make_shared<int>(0);

private:
    std::vector<std::function<void()>> eventRevokers;  // UI thread only
};

// The name followed by ".pdf".
platform::hstring appendPdfExtension(const platform::hstring& name);

namespace testing {
// The largest document the PDF road downloads, so that a test need not send hundreds of MB.
void setPdfDownloadLimit(std::uint64_t bytes);
}  // namespace testing

}  // namespace websurface

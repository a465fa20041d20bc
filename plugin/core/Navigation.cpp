// Navigation requests of the engine: each runs its first stage inside the export and
// its control call as one step on the UI thread, in the order of the calls.
// Each step is posted into a named action before the wait: GCC 12 can destroy a
// temporary made inside a co_await expression (an action, a lambda with captures) twice.
#include "base/Log.h"
#include "base/Text.h"
#include "base/UiThread.h"
#include "core/PluginState.h"
#include "core/UwpWebView.h"
#include "local/FileUriToStreamResolver.h"
#include "platform/foundation/uri.h"
#include "platform/web/http_request_message.h"

namespace websurface {

using Windows::Foundation::IAsyncAction;
using Windows::Foundation::Uri;

namespace {
bool isLocalFileUrl(const std::string& url) { return url.find("file:") == 0; }

std::shared_ptr<Uri> parseUri(const std::string& url) { return std::make_shared<Uri>(utf8ToHstring(url)); }
}  // namespace

bool UwpWebView::isPdfUrl(const std::string& url) {
    auto position = url.find(".pdf");
    return position != std::string::npos && position + 4 == url.size();
}

IAsyncAction UwpWebView::loadUrl(std::string url) {
    if (isPdfUrl(url)) {
        auto pdf = loadPdf(url);
        co_await pdf;
        co_return;
    }
    auto step = runOnUiThread([this, url] { loadUrlOnUiThread(url); });
    co_await step;
}

void UwpWebView::loadUrlOnUiThread(const std::string& url) {
    if (!webView) return;
    if (isLocalFileUrl(url)) {
        auto fileUri = parseUri(url);
        // The query and the fragment go along: local pages read them (a search, an anchor).
        std::string relativePath = "file" + hstringToUtf8(fileUri->Path()) + hstringToUtf8(fileUri->Query()) +
                                   hstringToUtf8(fileUri->Fragment());
        auto streamUri = webView->BuildLocalStreamUri(utf8ToHstring("TavlinLocal"), utf8ToHstring(relativePath));
        noteOwnNavigation(streamUri);
        webView->NavigateToLocalStreamUri(streamUri, streamResolver);
    } else {
        auto uri = parseUri(url);
        noteOwnNavigation(uri);
        webView->Navigate(uri);
    }
}

IAsyncAction UwpWebView::loadHtml(std::string html) {
    auto step = runOnUiThread([this, html] {
        if (webView) webView->NavigateToString(utf8ToHstring(html));
    });
    co_await step;
}

IAsyncAction UwpWebView::loadUrlWithHeaders(std::string url, std::string headers) {
    std::vector<std::pair<std::string, std::string>> headerList;
    for (const std::string& line : splitString(headers, "\n")) {
        auto pieces = splitString(line, ": ");
        if (pieces.size() == 2) {
            headerList.emplace_back(pieces[0], pieces[1]);
        } else {
            logError("The following header is invalid and will be ignored: " + line);
        }
    }
    auto step = runOnUiThread([this, url, headerList] {
        if (!webView) return;
        using namespace Windows::Web::Http;
        auto uri = parseUri(url);
        auto request = std::make_shared<HttpRequestMessage>(HttpMethod::Get(), uri);
        for (const auto& [name, value] : headerList) {
            try {
                request->Headers()->Append(utf8ToHstring(name), utf8ToHstring(value));
            } catch (const platform::hresult_error& e) {
                // Nothing loads, as for any refused header; the engine developer learns why.
                // The value stays out of the log: headers carry credentials.
                logError("The request refused the header " + printableText(utf8ToWstring(name)) +
                         ", so nothing was loaded. Error message: " + hstringToUtf8(e.message()));
                throw;
            }
        }
        noteOwnNavigation(uri);
        webView->NavigateWithHttpRequestMessage(request);
    });
    co_await step;
}

IAsyncAction UwpWebView::goBack() {
    auto step = runOnUiThread([this] {
        if (webView) webView->GoBack();
    });
    co_await step;
}

IAsyncAction UwpWebView::goForward() {
    auto step = runOnUiThread([this] {
        if (webView) webView->GoForward();
    });
    co_await step;
}

IAsyncAction UwpWebView::reload() {
    auto step = runOnUiThread([this] {
        if (webView) webView->Refresh();
    });
    co_await step;
}

void UwpWebView::stopLoad() {
    runOnUiThread([this] {
        if (webView) webView->Stop();
    });
}

IAsyncAction UwpWebView::canGoBack() {
    auto step = runOnUiThread([this] {
        if (webView) sendMessage("HandleCanGoBackResult", boolToString(webView->CanGoBack()));
    });
    co_await step;
}

IAsyncAction UwpWebView::canGoForward() {
    auto step = runOnUiThread([this] {
        if (webView) sendMessage("HandleCanGoForwardResult", boolToString(webView->CanGoForward()));
    });
    co_await step;
}

}  // namespace websurface

// displayUrlFor: a local-stream URI the plug-in made for a file or a document maps back
// to that file's URL; the engine never sees a local-stream URI for one. Other addresses
// pass unchanged.
#include "WebSurfacePlugin.h"
#include "base/Text.h"
#include "core/UwpWebView.h"
#include "harness.h"
#include "platform/foundation/uri.h"

using websurface::UwpWebView;
using Windows::Foundation::Uri;

namespace {

const std::string kScheme = "ms-local-stream:";

// The URI of the control's navigation into the local stream, or empty text.
std::string streamNavigation(fuzz::Plugin& p) {
    for (const auto& call : p.control->calls())
        if (call.method == "NavigateToLocalStreamUri") return call.args.at(0);
    return {};
}

// What the engine should be told for a file: its URL in canonical form, or nothing when
// no URL can name it.
std::optional<std::string> fileUrl(const std::string& text) {
    try {
        return websurface::hstringToUtf8(Uri(websurface::utf8ToHstring(text)).AbsoluteUri());
    } catch (const platform::hresult_invalid_argument&) {
        return std::nullopt;
    }
}

std::optional<std::string> display(UwpWebView* view, const std::string& url) {
    try {
        return view->displayUrlFor(url);
    } catch (const platform::hresult_invalid_argument&) {
        return std::nullopt;
    }
}

// Any address: unchanged, or mapped to a file URL.
void anyAddress(UwpWebView* view, const std::string& url) {
    auto shown = display(view, url);
    if (url.rfind(kScheme, 0) != 0) {
        FUZZ_CHECK(shown == url, fuzz::show(url));
        return;
    }
    if (shown && *shown != url)
        FUZZ_CHECK(shown->rfind("file:///", 0) == 0, fuzz::show(url) + " shown as " + fuzz::show(*shown));
}

// A document's local path through the viewer's URI and back.
void documentPath(fuzz::Plugin& p, UwpWebView* view, const std::string& path) {
    // A document's path comes from a parsed URL or the temporary folder: it has no "." or
    // ".." segments, which the stream URI would drop.
    for (const auto& segment : websurface::splitString("/" + path + "/", "/"))
        if (segment == "." || segment == "..") return;
    p.reset();
    auto local = websurface::utf8ToHstring(path);
    platform::testing::runOnUi([&] { view->navigateToPdfViewer(local); });
    std::string viewer = streamNavigation(p);
    FUZZ_CHECK(!viewer.empty(), fuzz::show(path));
    auto expected = fileUrl("file:///" + websurface::hstringToUtf8(local));
    auto shown = display(view, viewer);
    FUZZ_CHECK(shown == expected, fuzz::show(path) + " in " + fuzz::show(viewer) + " shown as " +
                                      fuzz::show(shown.value_or("(refused)")));
}

// A local file's URL through loadUrl's stream URI and back.
void localFile(fuzz::Plugin& p, UwpWebView* view, const std::string& path) {
    // The target's file names never end in a blank, which URI parsing trims, and hold no
    // '?' or '#': the display URL reads those as the start of a query or fragment (a
    // known fault of the local-file road).
    auto url = fileUrl("file:///" + path);
    if (!url || UwpWebView::isPdfUrl(*url)) return;
    const std::string name = websurface::hstringToUtf8(Uri::UnescapeComponent(websurface::utf8ToHstring(*url)));
    // A backslash is a separator of local paths (the display URL shows it as '/', and
    // "..\\" goes up a folder): the table of display URLs has those cases.
    if (static_cast<unsigned char>(name.back()) <= 0x20 || fuzz::holdsEscape(name) ||
        name.find_first_of("?#\\") != std::string::npos)
        return;
    // An escaped '/' is a separator once decoded: "." or ".." segments it makes are dropped by
    // the display URL, which names the same file by a path that no longer compares equal.
    for (const auto& segment : websurface::splitString(name + "/", "/"))
        if (segment == "." || segment == "..") return;
    Uri parsed(websurface::utf8ToHstring(*url));
    // Only the path travels in the stream URI.
    if (!parsed.Query().empty() || !parsed.Fragment().empty()) return;
    p.reset();
    WebView_loadUrl(p.view, url->c_str());
    p.drain();
    std::string stream = streamNavigation(p);
    FUZZ_CHECK(!stream.empty(), fuzz::show(*url));
    // The same file: characters that need no escape may come back unescaped.
    auto shown = display(view, stream);
    auto decoded = [](const std::string& u) {
        return websurface::hstringToUtf8(Uri::UnescapeComponent(Uri(websurface::utf8ToHstring(u)).Path()));
    };
    FUZZ_CHECK(shown && shown->rfind("file:///", 0) == 0 && decoded(*shown) == decoded(*url),
               fuzz::show(*url) + " in " + fuzz::show(stream) + " shown as " + fuzz::show(shown.value_or("(refused)")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& p = fuzz::plugin();
    auto* view = static_cast<UwpWebView*>(p.view);
    std::string text = fuzz::upToNul(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    switch (data[0] % 3) {
    case 0: anyAddress(view, text); break;
    case 1: documentPath(p, view, text); break;
    default: localFile(p, view, text); break;
    }
    return 0;
}

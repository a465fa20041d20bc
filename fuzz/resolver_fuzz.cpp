// The local-stream resolver's path decoding: any request ends in a stream or in nothing
// with an error line, never in a crash; a document the plug-in sends to the viewer is
// served from exactly the file it names.
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <fstream>

#include "base/Text.h"
#include "core/UwpWebView.h"
#include "harness.h"
#include "local/FileUriToStreamResolver.h"
#include "platform/foundation/uri.h"
#include "platform/storage/streams.h"

using Windows::Foundation::Uri;
using Windows::Storage::Streams::DataReader;

namespace {

std::string contentOf(const std::shared_ptr<Uri>& uri) {
    auto stream = websurface::streamResolver->UriToStreamAsync(uri).get();
    if (!stream) return "(none)";
    auto bytes = DataReader::readAllAsync(stream).get();
    return {bytes.begin(), bytes.end()};
}

// Any path and query under the local-stream origin.
void anyRequest(const std::string& rest) {
    fuzz::plugin().reset();
    std::shared_ptr<Uri> uri;
    try {
        uri = std::make_shared<Uri>(websurface::utf8ToHstring("ms-local-stream://app_54617600/" + rest));
    } catch (const platform::hresult_invalid_argument&) {
        return;
    }
    // The viewer page is 1.7 MB: building it under the fuzzer's comparison tracing takes
    // seconds. For viewer requests only the decoding the resolver does is run here.
    std::string path = websurface::hstringToUtf8(Uri::UnescapeComponent(uri->Path()));
    if (path.rfind("/pdf", 0) == 0) {
        try {
            (void)uri->QueryParsed()->GetFirstValueByName(platform::hstring(u"pdf"));
        } catch (const platform::hresult_invalid_argument&) {
            // no document named: the request fails
        }
        return;
    }
    auto stream = websurface::streamResolver->UriToStreamAsync(uri).get();
    // A stream only for a path under "/file/"; everything else is refused with its line.
    FUZZ_CHECK(!stream || path.rfind("/file/", 0) == 0, fuzz::show(rest));
    FUZZ_CHECK(stream || fuzz::plugin().log->texts('e').size() == 1 || path.empty(), fuzz::show(rest));
}

// A document named by the input, in a folder of the fuzzer's own, through the viewer's
// file URI as navigateToPdfViewer builds it.
void document(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200 || !fuzz::validUtf8(name) ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos || fuzz::holdsEscape(name))
        return;
    // Control characters in a path are refused on purpose.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return;
    static const std::string folder = [] {
        char pattern[] = "/tmp/resolver-fuzz-XXXXXX";
        return std::string(g_mkdtemp(pattern));
    }();
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << name;

    auto& p = fuzz::plugin();
    p.reset();
    auto* view = static_cast<websurface::UwpWebView*>(p.view);
    auto local = websurface::utf8ToHstring("C:" + path);
    platform::testing::runOnUi([&] { view->navigateToPdfViewer(local); });
    std::string viewer;
    for (const auto& call : p.control->calls())
        if (call.method == "NavigateToLocalStreamUri") viewer = call.args.at(0);
    FUZZ_CHECK(!viewer.empty(), fuzz::show(name));
    // The viewer's own query names the document's stream URI; that is what the page requests.
    Uri viewerUri(websurface::utf8ToHstring(viewer));
    auto fileUri = viewerUri.QueryParsed()->GetFirstValueByName(platform::hstring(u"pdf"));
    std::string served = contentOf(std::make_shared<Uri>(fileUri));
    g_unlink(path.c_str());
    FUZZ_CHECK(served == name, fuzz::show(name) + " at " + fuzz::show(platform::toUtf8(fileUri.view())) +
                                   " served " + fuzz::show(served.substr(0, 200)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::plugin();
    std::string text = fuzz::upToNul(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (data[0] % 2) {
        document(text);
    } else {
        anyRequest(text);
    }
    return 0;
}

// URI parsing and component escaping: a parsed URI's canonical form parses again to
// itself; escaping then unescaping gives the text back.
#include <glib.h>

#include "harness.h"
#include "platform/foundation/uri.h"

using Windows::Foundation::Uri;
using platform::hstring;

namespace {

hstring text16(std::string_view utf8) { return hstring(platform::toUtf16(utf8)); }
std::string text8(const hstring& h) { return platform::toUtf8(h.view()); }

bool unreservedOrEscape(std::string_view escaped) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '%') {
            if (i + 2 >= escaped.size() || !hex(escaped[i + 1]) || !hex(escaped[i + 2])) return false;
            i += 2;
        } else if (!g_ascii_isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') {
            return false;
        }
    }
    return true;
}

void escaping(std::string_view data) {
    hstring original = text16(data);
    hstring escaped = Uri::EscapeComponent(original);
    FUZZ_CHECK(unreservedOrEscape(text8(escaped)), fuzz::show(data) + " escaped to " + fuzz::show(text8(escaped)));
    FUZZ_CHECK(Uri::UnescapeComponent(escaped) == original, fuzz::show(data));
    if (data.find('%') == std::string_view::npos)
        FUZZ_CHECK(Uri::UnescapeComponent(original) == original, fuzz::show(data));
}

// The canonical form of a URI is a URI whose canonical form is itself.
void canonical(const Uri& uri, const std::string& from) {
    std::string absolute = text8(uri.AbsoluteUri());
    try {
        Uri again(uri.AbsoluteUri());
        FUZZ_CHECK(again.AbsoluteUri() == uri.AbsoluteUri(),
                   fuzz::show(from) + " -> " + fuzz::show(absolute) + " -> " + fuzz::show(text8(again.AbsoluteUri())));
        FUZZ_CHECK(again.Path() == uri.Path(), fuzz::show(from) + " -> " + fuzz::show(absolute));
        FUZZ_CHECK(again.Query() == uri.Query(), fuzz::show(from) + " -> " + fuzz::show(absolute));
    } catch (const platform::hresult_error&) {
        fuzz::fail("the canonical form parses", fuzz::show(from) + " -> " + fuzz::show(absolute));
    }
    FUZZ_CHECK(fuzz::validUtf8(absolute), fuzz::show(from));
    // Everything a caller reads from it answers.
    (void)uri.DisplayUri();
    (void)uri.Host();
    (void)uri.Port();
    (void)uri.Fragment();
    (void)uri.Extension();
    auto query = uri.QueryParsed();
    for (std::uint32_t i = 0; i < query->Size(); ++i) (void)query->GetAt(i).Value();
}

void parsing(std::string_view data) {
    // "base\nrelative" also combines the two.
    std::size_t newline = data.find('\n');
    std::string first(data.substr(0, newline));
    try {
        Uri uri(text16(first));
        canonical(uri, first);
        if (newline != std::string_view::npos) {
            std::string relative(data.substr(newline + 1));
            try {
                auto combined = uri.CombineUri(text16(relative));
                canonical(*combined, first + " + " + relative);
            } catch (const platform::hresult_invalid_argument&) {
            }
        }
    } catch (const platform::hresult_invalid_argument&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    escaping(text);
    parsing(text);
    return 0;
}

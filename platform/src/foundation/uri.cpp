// Windows.Foundation.Uri on GLib's URI functions. Text is made canonical in
// three steps: characters that may not stand in a URI are percent-encoded
// (GLib keeps them or refuses the text), GLib splits, validates and normalises
// (dot segments, escape case, default ports, IDN hosts), and the host is put in
// lower case. Every step is linear in the length of the text.
#include <glib.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/foundation/uri.h"

namespace Windows::Foundation {

namespace {

// GLib allocations, freed on scope exit.
struct GFreeDeleter {
    void operator()(void* p) const noexcept { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

constexpr GUriFlags kParseFlags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

bool isHex(char c) { return g_ascii_isxdigit(c); }

bool isSchemeStart(char c) { return g_ascii_isalpha(c); }
bool isSchemeChar(char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }

// The length of the scheme at the start of `text` (without ':'), or 0 when the
// text does not begin with one.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isSchemeStart(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() && isSchemeChar(text[i])) ++i;
    return i < text.size() && text[i] == ':' ? i : 0;
}

// Schemes whose URIs always name a host.
bool isWebScheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp";
}
// Schemes whose paths take '\' for '/'.
bool isSpecialScheme(std::string_view s) { return isWebScheme(s) || s == "file"; }

int defaultPort(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return -1;
}

// Bytes after the authority that the preparing pass looks at: delimiters, '%',
// and what may not stand in a URI as it is.
constexpr bool mustEscape(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': case '[': case ']':
        return true;
    default:
        return false;
    }
}
struct ByteTable {
    bool special[256] = {};
    constexpr ByteTable() {
        for (int c = 0; c < 256; ++c)
            special[c] = mustEscape(static_cast<unsigned char>(c)) || c == '%' || c == '?' || c == '#';
    }
};
constexpr ByteTable kBytes;

void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, 3);
}

bool validEscapeAt(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2]);
}

// The scheme in lower case with its ':'; for "file:" a drive letter where the host would be
// ("file://C:/x") and a path without authority ("file:/home/x") both mean an empty host.
// Returns where the rest of `text` starts.
std::size_t prepareScheme(std::string_view text, std::string& out) {
    std::size_t n = schemeLength(text);
    if (n == 0) return 0;
    for (std::size_t i = 0; i < n; ++i) out.push_back(g_ascii_tolower(text[i]));
    out.push_back(':');
    std::size_t i = n + 1;
    if (std::string_view(out.data(), n) != "file") return i;
    std::string_view rest = text.substr(i);
    bool driveAsHost = rest.size() >= 4 && rest.substr(0, 2) == "//" && g_ascii_isalpha(rest[2]) &&
                       (rest[3] == ':' || rest[3] == '|') && (rest.size() == 4 || rest[4] == '/' || rest[4] == '\\');
    bool noAuthority = !rest.empty() && (rest[0] == '/' || rest[0] == '\\') &&
                       (rest.size() < 2 || (rest[1] != '/' && rest[1] != '\\'));
    if (driveAsHost) {
        out += "///";
        i += 2;
    } else if (noAuthority) {
        out += "//";
    }
    return i;
}

// The authority at text[i], if one starts there; false for one with blanks or control characters.
bool prepareAuthority(std::string_view text, bool special, std::size_t& i, std::string& out) {
    std::string_view rest = text.substr(i);
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') return true;
    out += "//";
    for (i += 2; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
        if (c <= 0x20 || c == 0x7F) return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

// Path, query and fragment from text[i] on.
void preparePathQueryFragment(std::string_view text, bool special, std::size_t i, std::string& out) {
    enum { Path, Query, Fragment } part = Path;
    while (i < text.size()) {
        // Plain bytes are copied in runs.
        std::size_t run = i;
        while (run < text.size() && !kBytes.special[static_cast<unsigned char>(text[run])]) ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        i = run;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '?' && part == Path) {
            part = Query;
            out.push_back('?');
        } else if (c == '#' && part != Fragment) {
            part = Fragment;
            out.push_back('#');
        } else if (c == '?') {
            out.push_back('?');
        } else if (c == '\\' && special && part == Path) {
            out.push_back('/');
        } else if (c == '%') {
            if (validEscapeAt(text, i))
                out.push_back('%');
            else
                out += "%25";
        } else {
            appendEscaped(out, c);  // includes a '#' inside the fragment
        }
        ++i;
    }
}

// Percent-encodes what GLib would keep raw or refuse. `text` is a URI reference:
// with or without a scheme; `special` tells whether '\\' is a path separator.
// Returns false for an authority with blanks or control characters.
bool prepare(std::string_view text, bool special, std::string& out) {
    out.clear();
    out.reserve(text.size() + text.size() / 8 + 8);
    std::size_t i = prepareScheme(text, out);
    if (!prepareAuthority(text, special, i, out)) return false;
    preparePathQueryFragment(text, special, i, out);
    return true;
}

bool isRegNameChar(char c) {
    return g_ascii_isalnum(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Refusals carry the platform's own message: the text itself may be megabytes long.
[[noreturn]] void refuse() { throw platform::hresult_invalid_argument(); }

std::string orEmpty(const char* s) { return s ? s : ""; }

// Canonical texts are ASCII; those are widened directly.
hstring fromUtf8(std::string_view s) {
    std::u16string wide(s.size(), u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return hstring(platform::toUtf16(s));
        wide[i] = c;
    }
    return hstring(wide);
}

// Percent-decodes once; a '%' that does not start a valid escape stays as it is.
std::string unescapeBytes(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string fixed;
    fixed.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t percent = std::min(text.find('%', i), text.size());
        fixed.append(text.data() + i, percent - i);
        if (percent == text.size()) break;
        fixed += validEscapeAt(text, percent) ? "%" : "%25";
        i = percent + 1;
    }
    g_autoptr(GBytes) bytes = g_uri_unescape_bytes(fixed.data(), static_cast<gssize>(fixed.size()), nullptr, nullptr);
    if (!bytes) throw std::bad_alloc();
    gsize n = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    return std::string(data ? data : "", n);
}

struct UriParts {
    hstring raw;
    std::string scheme;
    std::string userInfo;
    std::string host;  // lower case; IPv6 literals without brackets
    bool hasAuthority = false;
    int port = -1;  // as given, -1 when none or the scheme's default
    std::string path, query, fragment;
    bool hasQuery = false, hasFragment = false;
    hstring absolute, display;
};

void parseAbsolute(const std::string& prepared, UriParts& parts) {
    std::string_view rest = std::string_view(prepared).substr(prepared.find(':') + 1);
    bool hierarchical = !rest.empty() && rest[0] == '/';

    char *scheme = nullptr, *userInfo = nullptr, *host = nullptr, *path = nullptr, *query = nullptr,
         *fragment = nullptr;
    int port = -1;
    g_autoptr(GError) error = nullptr;
    bool ok;
    if (hierarchical) {
        // g_uri_parse also removes dot segments, which only hierarchical paths have.
        g_autoptr(GUri) uri = g_uri_parse(prepared.c_str(), kParseFlags, &error);
        ok = uri != nullptr;
        if (ok) {
            scheme = g_strdup(g_uri_get_scheme(uri));
            userInfo = g_strdup(g_uri_get_userinfo(uri));
            host = g_strdup(g_uri_get_host(uri));
            port = g_uri_get_port(uri);
            path = g_strdup(g_uri_get_path(uri));
            query = g_strdup(g_uri_get_query(uri));
            fragment = g_strdup(g_uri_get_fragment(uri));
        }
    } else {
        ok = g_uri_split(prepared.c_str(), kParseFlags, &scheme, &userInfo, &host, &port, &path, &query, &fragment,
                         &error);
    }
    GText s(scheme), u(userInfo), h(host), p(path), q(query), f(fragment);
    if (!ok) refuse();

    parts.scheme = orEmpty(scheme);
    parts.userInfo = orEmpty(userInfo);
    parts.hasAuthority = host != nullptr;
    parts.host = orEmpty(host);
    parts.path = orEmpty(path);
    parts.hasQuery = query != nullptr;
    parts.query = orEmpty(query);
    parts.hasFragment = fragment != nullptr;
    parts.fragment = orEmpty(fragment);
    parts.port = port == defaultPort(parts.scheme) ? -1 : port;

    // A host with ':' is an IPv6 address (GLib took its brackets off), and a whole one. A
    // name whose escapes decode to ':' or '/' is no host that a canonical form could carry.
    const bool ipv6 = parts.host.find(':') != std::string::npos;
    if (ipv6 && !g_hostname_is_ip_address(parts.host.c_str())) refuse();
    for (char c : parts.host)
        if (ipv6 ? !(g_ascii_isxdigit(c) || c == ':' || c == '.') : !isRegNameChar(c)) refuse();
    if (isWebScheme(parts.scheme) && parts.host.empty()) refuse();
    for (char& c : parts.host) c = g_ascii_tolower(c);
    if (parts.hasAuthority && parts.path.empty()) parts.path.push_back('/');
    // Without an authority a path may not begin "//" (it would read as one): removing dot
    // segments can leave it so, and "/." in front keeps the same path.
    if (!parts.hasAuthority && parts.path.rfind("//", 0) == 0) parts.path.insert(0, "/.");
}

std::string join(const UriParts& p, bool withUserInfo) {
    GText text(g_uri_join(G_URI_FLAGS_ENCODED, p.scheme.c_str(),
                             withUserInfo && !p.userInfo.empty() ? p.userInfo.c_str() : nullptr,
                             p.hasAuthority ? p.host.c_str() : nullptr, p.port, p.path.c_str(),
                             p.hasQuery ? p.query.c_str() : nullptr, p.hasFragment ? p.fragment.c_str() : nullptr));
    return text ? std::string(text.get()) : std::string();
}

void finish(UriParts& parts, hstring raw) {
    parts.raw = std::move(raw);
    parts.absolute = fromUtf8(join(parts, true));
    parts.display = parts.userInfo.empty() ? parts.absolute : fromUtf8(join(parts, false));
}

void parse(const hstring& raw, UriParts& parts) {
    std::string utf8 = platform::toUtf8(raw.view());
    std::string_view text = trimmed(utf8);
    std::size_t n = schemeLength(text);
    if (n == 0) refuse();
    std::string scheme(text.substr(0, n));
    for (char& c : scheme) c = g_ascii_tolower(c);
    std::string prepared;
    if (!prepare(text, isSpecialScheme(scheme), prepared)) refuse();
    parseAbsolute(prepared, parts);
    finish(parts, raw);
}

}  // namespace

struct Uri::Parts : UriParts {};

Uri::Uri(const hstring& uri) {
    auto parts = std::make_shared<Parts>();
    parse(uri, *parts);
    parts_ = std::move(parts);
}

Uri::Uri(const hstring& baseUri, const hstring& relativeUri) {
    UriParts base;
    parse(baseUri, base);
    // A reference with a scheme of its own follows that scheme's rules (backslashes).
    auto special = [&base](std::string_view text) {
        std::string scheme(text.substr(0, schemeLength(text)));
        if (scheme.empty()) return isSpecialScheme(base.scheme);
        for (char& c : scheme) c = g_ascii_tolower(c);
        return isSpecialScheme(scheme);
    };
    std::string relativeText = platform::toUtf8(relativeUri.view());
    std::string_view relative = trimmed(relativeText);
    std::string prepared;
    if (!prepare(relative, special(relative), prepared)) refuse();
    std::string baseText = platform::toUtf8(base.absolute.view());
    g_autoptr(GUri) baseParsed = g_uri_parse(baseText.c_str(), kParseFlags, nullptr);
    g_autoptr(GUri) combined = baseParsed ? g_uri_parse_relative(baseParsed, prepared.c_str(), kParseFlags, nullptr) : nullptr;
    if (!combined) refuse();
    // Without an authority a path may not begin "//" (it would read as one): "/." in front
    // keeps the same path, where GLib's own joining would refuse it.
    std::string path = g_uri_get_path(combined);
    if (!g_uri_get_host(combined) && path.rfind("//", 0) == 0) path.insert(0, "/.");
    GText resolved(g_uri_join(kParseFlags, g_uri_get_scheme(combined), g_uri_get_userinfo(combined),
                              g_uri_get_host(combined), g_uri_get_port(combined), path.c_str(),
                              g_uri_get_query(combined), g_uri_get_fragment(combined)));
    if (!resolved) refuse();
    // The resolved text is canonical already, except for what only parseAbsolute does.
    std::string again;
    if (!prepare(resolved.get(), special(resolved.get()), again)) refuse();
    auto parts = std::make_shared<Parts>();
    parseAbsolute(again, *parts);
    finish(*parts, fromUtf8(resolved.get()));
    parts_ = std::move(parts);
}

hstring Uri::AbsoluteUri() const { return parts_->absolute; }
hstring Uri::DisplayUri() const { return parts_->display; }
hstring Uri::RawUri() const { return parts_->raw; }
hstring Uri::SchemeName() const { return fromUtf8(parts_->scheme); }

hstring Uri::Host() const {
    const std::string& h = parts_->host;
    return fromUtf8(h.find(':') != std::string::npos ? "[" + h + "]" : h);
}

std::int32_t Uri::Port() const { return parts_->port >= 0 ? parts_->port : defaultPort(parts_->scheme); }

hstring Uri::Path() const { return fromUtf8(parts_->path); }

hstring Uri::Query() const {
    return parts_->hasQuery ? fromUtf8("?" + parts_->query) : hstring();
}

hstring Uri::Fragment() const {
    return parts_->hasFragment ? fromUtf8("#" + parts_->fragment) : hstring();
}

hstring Uri::Extension() const {
    std::string_view path = parts_->path;
    std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    std::size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? hstring() : fromUtf8(last.substr(dot));
}

std::shared_ptr<WwwFormUrlDecoder> Uri::QueryParsed() const { return std::make_shared<WwwFormUrlDecoder>(Query()); }

std::shared_ptr<Uri> Uri::CombineUri(const hstring& relativeUri) const {
    return std::make_shared<Uri>(parts_->absolute, relativeUri);
}

hstring Uri::EscapeComponent(const hstring& toEscape) {
    std::string bytes = platform::toUtf8(toEscape.view());
    GText escaped(g_uri_escape_bytes(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), nullptr));
    if (!escaped) throw std::bad_alloc();
    return fromUtf8(escaped.get());
}

hstring Uri::UnescapeComponent(const hstring& toUnescape) {
    return fromUtf8(unescapeBytes(platform::toUtf8(toUnescape.view())));
}

// ---------------------------------------------------------------------------

WwwFormUrlDecoder::WwwFormUrlDecoder(const hstring& query) {
    std::string text = platform::toUtf8(query.view());
    std::string_view rest = text;
    if (!rest.empty() && rest[0] == '?') rest.remove_prefix(1);
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        entries_.emplace_back(fromUtf8(unescapeBytes(name)),
                              fromUtf8(unescapeBytes(value)));
    }
}

hstring WwwFormUrlDecoder::GetFirstValueByName(const hstring& name) const {
    for (const auto& e : entries_)
        if (e.Name() == name) return e.Value();
    throw platform::hresult_invalid_argument("no query parameter of that name");
}

const WwwFormUrlDecoderEntry& WwwFormUrlDecoder::GetAt(std::uint32_t index) const {
    if (index >= entries_.size()) throw platform::hresult_error(E_BOUNDS);
    return entries_[index];
}

}  // namespace Windows::Foundation

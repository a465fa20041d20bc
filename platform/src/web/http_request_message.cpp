#include "platform/web/http_request_message.h"

#include <algorithm>

namespace Windows::Web::Http {

namespace {

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool sameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return lower(x) == lower(y);
           });
}

std::string quoted(std::u16string_view text) { return "\"" + platform::toUtf8(text) + "\""; }

}  // namespace

// ---------------------------------------------------------------------------
// Method

HttpMethod::HttpMethod(const hstring& method) : method_(method) {
    if (!HttpRequestHeaderCollection::isToken(method.view()))
        throw platform::hresult_invalid_argument("not an HTTP method: " + quoted(method.view()));
}

#define PLATFORM_HTTP_METHOD(Name, Text)                                      \
    std::shared_ptr<HttpMethod> HttpMethod::Name() {                          \
        static const auto* m = new std::shared_ptr<HttpMethod>(               \
            std::make_shared<HttpMethod>(hstring(u##Text)));                  \
        return *m;                                                            \
    }
PLATFORM_HTTP_METHOD(Get, "GET")
PLATFORM_HTTP_METHOD(Post, "POST")
PLATFORM_HTTP_METHOD(Put, "PUT")
PLATFORM_HTTP_METHOD(Delete, "DELETE")
PLATFORM_HTTP_METHOD(Head, "HEAD")
PLATFORM_HTTP_METHOD(Options, "OPTIONS")
PLATFORM_HTTP_METHOD(Patch, "PATCH")
#undef PLATFORM_HTTP_METHOD

// ---------------------------------------------------------------------------
// Headers

bool HttpRequestHeaderCollection::isToken(std::u16string_view name) noexcept {
    if (name.empty()) return false;
    constexpr std::u16string_view separators = u"!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [&](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
               separators.find(c) != std::u16string_view::npos;
    });
}

bool HttpRequestHeaderCollection::isFieldValue(std::u16string_view value) noexcept {
    return std::none_of(value.begin(), value.end(), [](char16_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F; });
}

void HttpRequestHeaderCollection::Append(const hstring& name, const hstring& value) {
    platform::failurePoint("HttpRequestHeaderCollection.Append");
    if (!isToken(name.view())) throw platform::hresult_invalid_argument("invalid header name " + quoted(name.view()));
    if (!isFieldValue(value.view()))
        throw platform::hresult_invalid_argument("invalid value for header " + quoted(name.view()));
    std::lock_guard l(m_);
    entries_.emplace_back(name, value);
}

bool HttpRequestHeaderCollection::TryAppendWithoutValidation(const hstring& name, const hstring& value) {
    auto n = name.view();
    if (n.empty() || n.find_first_of(u"\r\n") != std::u16string_view::npos) return false;
    std::lock_guard l(m_);
    entries_.emplace_back(name, value);
    return true;
}

bool HttpRequestHeaderCollection::HasKey(const hstring& name) const {
    std::lock_guard l(m_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return sameName(e.first, name); });
}

hstring HttpRequestHeaderCollection::Lookup(const hstring& name) const {
    std::lock_guard l(m_);
    std::u16string joined;
    bool found = false;
    for (const auto& [n, v] : entries_) {
        if (!sameName(n, name)) continue;
        if (found) joined += u", ";
        joined += v.view();
        found = true;
    }
    if (!found) throw platform::hresult_error(E_BOUNDS, "no header " + quoted(name.view()));
    return hstring(joined);
}

void HttpRequestHeaderCollection::Remove(const hstring& name) {
    std::lock_guard l(m_);
    std::erase_if(entries_, [&](const auto& e) { return sameName(e.first, name); });
}

void HttpRequestHeaderCollection::Clear() {
    std::lock_guard l(m_);
    entries_.clear();
}

std::uint32_t HttpRequestHeaderCollection::Size() const {
    std::lock_guard l(m_);
    return static_cast<std::uint32_t>(entries_.size());
}

std::vector<std::pair<hstring, hstring>> HttpRequestHeaderCollection::entries() const {
    std::lock_guard l(m_);
    return entries_;
}

// ---------------------------------------------------------------------------
// Message

HttpRequestMessage::HttpRequestMessage() : method_(HttpMethod::Get()) {}

HttpRequestMessage::HttpRequestMessage(std::shared_ptr<HttpMethod> method, std::shared_ptr<Foundation::Uri> uri)
    : method_(std::move(method)), uri_(std::move(uri)) {
    if (!method_) throw platform::hresult_invalid_argument("no method");
}

std::shared_ptr<HttpMethod> HttpRequestMessage::Method() const {
    std::lock_guard l(m_);
    return method_;
}

void HttpRequestMessage::Method(std::shared_ptr<HttpMethod> value) {
    if (!value) throw platform::hresult_invalid_argument("no method");
    std::lock_guard l(m_);
    method_ = std::move(value);
}

std::shared_ptr<Foundation::Uri> HttpRequestMessage::RequestUri() const {
    std::lock_guard l(m_);
    return uri_;
}

void HttpRequestMessage::RequestUri(std::shared_ptr<Foundation::Uri> value) {
    std::lock_guard l(m_);
    uri_ = std::move(value);
}

}  // namespace Windows::Web::Http

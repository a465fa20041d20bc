// Windows Runtime strings: reference-counted, immutable UTF-16 with a terminating NUL.
#include <cstdlib>
#include <cstring>

#include "platform/base.h"

namespace {

struct StringHeader {
    std::atomic<std::uint32_t> refs;
    std::uint32_t length;
    char16_t* chars() { return reinterpret_cast<char16_t*>(this + 1); }
};

StringHeader* header(HSTRING s) { return reinterpret_cast<StringHeader*>(s); }

}  // namespace

extern "C" {

HRESULT WindowsCreateString(const char16_t* source, UINT32 length, HSTRING* string) {
    if (!string) return E_INVALIDARG;
    *string = nullptr;
    if (length == 0) return S_OK;
    if (!source) return E_POINTER;
    void* block = std::malloc(sizeof(StringHeader) + (std::size_t(length) + 1) * sizeof(char16_t));
    if (!block) return E_OUTOFMEMORY;
    auto* h = new (block) StringHeader{{1}, length};
    std::memcpy(h->chars(), source, length * sizeof(char16_t));
    h->chars()[length] = 0;
    *string = reinterpret_cast<HSTRING>(h);
    return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
    if (string && header(string)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        header(string)->~StringHeader();
        std::free(header(string));
    }
    return S_OK;
}

HRESULT WindowsDuplicateString(HSTRING string, HSTRING* newString) {
    if (!newString) return E_INVALIDARG;
    if (string) header(string)->refs.fetch_add(1, std::memory_order_relaxed);
    *newString = string;
    return S_OK;
}

const char16_t* WindowsGetStringRawBuffer(HSTRING string, UINT32* length) {
    if (!string) {
        if (length) *length = 0;
        return u"";
    }
    if (length) *length = header(string)->length;
    return header(string)->chars();
}

UINT32 WindowsGetStringLen(HSTRING string) { return string ? header(string)->length : 0; }

BOOL WindowsIsStringEmpty(HSTRING string) { return WindowsGetStringLen(string) == 0; }

}  // extern "C"

namespace platform {

hstring::hstring(std::u16string_view text) {
    check_hresult(WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &handle_));
}
hstring::hstring(const hstring& other) { WindowsDuplicateString(other.handle_, &handle_); }
hstring& hstring::operator=(const hstring& other) {
    if (this != &other) {
        HSTRING copy = nullptr;
        WindowsDuplicateString(other.handle_, &copy);
        WindowsDeleteString(std::exchange(handle_, copy));
    }
    return *this;
}
hstring& hstring::operator=(hstring&& other) noexcept {
    if (this != &other) WindowsDeleteString(std::exchange(handle_, std::exchange(other.handle_, nullptr)));
    return *this;
}
hstring::~hstring() { WindowsDeleteString(handle_); }
hstring hstring::copy_of(HSTRING handle) {
    hstring s;
    WindowsDuplicateString(handle, &s.handle_);
    return s;
}
HSTRING* hstring::put() noexcept {
    WindowsDeleteString(std::exchange(handle_, nullptr));
    return &handle_;
}
std::u16string_view hstring::view() const noexcept {
    UINT32 n = 0;
    const char16_t* p = WindowsGetStringRawBuffer(handle_, &n);
    return {p, n};
}
const char16_t* hstring::c_str() const noexcept { return WindowsGetStringRawBuffer(handle_, nullptr); }
std::uint32_t hstring::size() const noexcept { return WindowsGetStringLen(handle_); }

}  // namespace platform

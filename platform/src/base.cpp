// Runtime basics: strings, task memory, errors and error information,
// text conversion, the steady clock, failure injection, the UI thread mark.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/base.h"
#include "platform/testing/failures.h"

// ---------------------------------------------------------------------------
// Strings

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

// ---------------------------------------------------------------------------
// Task memory

void* CoTaskMemAlloc(std::size_t size) {
    if (FAILED(platform::injectedFailure("CoTaskMemAlloc"))) return nullptr;
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* block) { std::free(block); }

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

// ---------------------------------------------------------------------------
// UTF conversion. Ill-formed UTF-8 is replaced by U+FFFD for each maximal
// subpart of an ill-formed sequence; unpaired surrogates likewise.

namespace {

constexpr char32_t kReplacement = 0xFFFD;

template <class Sink>
void decodeUtf8(const unsigned char* s, std::size_t n, Sink&& sink) {
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            sink(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            sink(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        for (; got < need && j < n; ++got, ++j) {
            unsigned char c = s[j];
            unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
            if (c < l || c > h) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (got == need) {
            sink(cp);
        } else {
            sink(kReplacement);
        }
        i = j;
    }
}

template <class Sink>
void decodeUtf16(const char16_t* s, std::size_t n, Sink&& sink) {
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            sink(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            sink(kReplacement);
        } else {
            sink(c);
        }
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    decodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
               [&](char32_t cp) { appendUtf16(out, cp); });
    return out;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    decodeUtf16(utf16.data(), utf16.size(), [&](char32_t cp) { appendUtf8(out, cp); });
    return out;
}

}  // namespace platform

extern "C" {

int MultiByteToWideChar(UINT32 codePage, UINT32 flags, const char* source, int sourceLength, char16_t* target,
                        int targetLength) {
    if (codePage != CP_UTF8 || flags != 0 || !source || sourceLength == 0 || targetLength < 0) return 0;
    std::size_t n = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
    std::u16string out = platform::toUtf16(std::string_view(source, n));
    if (targetLength == 0) return static_cast<int>(out.size());
    if (static_cast<std::size_t>(targetLength) < out.size() || !target) return 0;
    std::memcpy(target, out.data(), out.size() * sizeof(char16_t));
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT32 codePage, UINT32 flags, const char16_t* source, int sourceLength, char* target,
                        int targetLength, const char* defaultChar, BOOL* usedDefault) {
    if (codePage != CP_UTF8 || flags != 0 || defaultChar || usedDefault || !source || sourceLength == 0 ||
        targetLength < 0)
        return 0;
    std::size_t n = static_cast<std::size_t>(sourceLength);
    if (sourceLength < 0) {
        n = 0;
        while (source[n]) ++n;
        ++n;
    }
    std::string out = platform::toUtf8(std::u16string_view(source, n));
    if (targetLength == 0) return static_cast<int>(out.size());
    if (static_cast<std::size_t>(targetLength) < out.size() || !target) return 0;
    std::memcpy(target, out.data(), out.size());
    return static_cast<int>(out.size());
}

// ---------------------------------------------------------------------------
// The steady clock, in nanoseconds.

BOOL QueryPerformanceCounter(INT64* count) {
    if (!count) return 0;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *count = INT64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return 1;
}

BOOL QueryPerformanceFrequency(INT64* frequency) {
    if (!frequency) return 0;
    *frequency = 1000000000;
    return 1;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Errors and error information

namespace {

class ErrorInfo final : public platform::implements<ErrorInfo, IRestrictedErrorInfo> {
public:
    ErrorInfo(HRESULT code, platform::hstring message) : code_(code), message_(std::move(message)) {}
    HRESULT GetErrorDetails(HSTRING* description, HRESULT* error) override {
        if (!description || !error) return E_POINTER;
        *description = platform::hstring(message_).detach();
        *error = code_;
        return S_OK;
    }

private:
    HRESULT code_;
    platform::hstring message_;
};

thread_local platform::com_ptr<IRestrictedErrorInfo> threadErrorInfo;

}  // namespace

extern "C" {

BOOL RoOriginateError(HRESULT error, HSTRING message) {
    if (SUCCEEDED(error)) return 0;
    try {
        threadErrorInfo = platform::make_com<ErrorInfo>(error, platform::hstring::copy_of(message));
        return 1;
    } catch (...) {
        return 0;
    }
}

HRESULT GetRestrictedErrorInfo(IRestrictedErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = threadErrorInfo.detach();
    return *info ? S_OK : S_FALSE;
}

HRESULT SetRestrictedErrorInfo(IRestrictedErrorInfo* info) {
    threadErrorInfo.copy_from(info);
    return S_OK;
}

}  // extern "C"

namespace platform {

std::u16string_view systemMessage(HRESULT code) noexcept {
    switch (code) {
    case E_NOTIMPL: return u"Not implemented";
    case E_NOINTERFACE: return u"No such interface supported";
    case E_POINTER: return u"Invalid pointer";
    case E_ABORT: return u"Operation aborted";
    case E_FAIL: return u"Unspecified error";
    case E_UNEXPECTED: return u"Catastrophic failure";
    case E_ILLEGAL_METHOD_CALL: return u"A method was called at an unexpected time.";
    case E_ILLEGAL_STATE_CHANGE: return u"An illegal state change was requested.";
    case E_BOUNDS: return u"The operation attempted to access data outside the valid range";
    case E_OUTOFMEMORY: return u"Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG: return u"The parameter is incorrect.";
    case E_ACCESSDENIED: return u"Access is denied.";
    case E_HANDLE: return u"The handle is invalid.";
    case CLASS_E_CLASSNOTAVAILABLE: return u"ClassFactory cannot supply requested class";
    case REGDB_E_CLASSNOTREG: return u"Class not registered";
    case RPC_E_WRONG_THREAD: return u"The application called an interface that was marshalled for a different thread.";
    case RPC_E_DISCONNECTED: return u"The object invoked has disconnected from its clients.";
    case ERROR_CANCELLED_HR: return u"The operation was canceled by the user.";
    case ERROR_FILE_NOT_FOUND_HR: return u"The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND_HR: return u"The system cannot find the path specified.";
    case ERROR_MOD_NOT_FOUND_HR: return u"The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND_HR: return u"The specified procedure could not be found.";
    case SCRIPT_E_REPORTED: return u"Exception from HRESULT: 0x80020101";
    case DXGI_ERROR_INVALID_CALL: return u"The application made a call that is invalid.";
    default: return u"";
    }
}

namespace {
std::string whatText(HRESULT code, std::u16string_view message) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    std::string s = std::string("HRESULT ") + buf;
    if (!message.empty()) s += ": " + toUtf8(message);
    return s;
}
}  // namespace

hresult_error::hresult_error(HRESULT code) : hresult_error(code, systemMessage(code)) {}

hresult_error::hresult_error(HRESULT code, std::u16string_view message)
    : code_(code), message_(message), what_(whatText(code, message)) {}

hresult_error::hresult_error(HRESULT code, std::string_view utf8Message)
    : hresult_error(code, std::u16string_view(toUtf16(utf8Message))) {}

void originateError(HRESULT code, std::u16string_view message) noexcept {
    try {
        hstring m(message);
        RoOriginateError(code, m.get());
    } catch (...) {
    }
}

void throw_hresult(HRESULT code) {
    // Take the thread's error information when it belongs to this code.
    com_ptr<IRestrictedErrorInfo> info;
    if (GetRestrictedErrorInfo(info.put()) == S_OK && info) {
        HSTRING description = nullptr;
        HRESULT infoCode = S_OK;
        if (SUCCEEDED(info->GetErrorDetails(&description, &infoCode)) && infoCode == code) {
            hstring message = hstring::attach(description);
            throw hresult_error(code, message.view());
        }
        WindowsDeleteString(description);
    }
    switch (code) {
    case E_NOINTERFACE: throw hresult_no_interface();
    case RPC_E_WRONG_THREAD: throw hresult_wrong_thread();
    case ERROR_CANCELLED_HR: throw hresult_canceled();
    case E_INVALIDARG: throw hresult_invalid_argument();
    case E_ILLEGAL_METHOD_CALL: throw hresult_illegal_method_call();
    case E_OUTOFMEMORY: throw std::bad_alloc();
    default: throw hresult_error(code);
    }
}

HRESULT to_hresult() noexcept {
    try {
        throw;
    } catch (const hresult_error& e) {
        originateError(e.code(), e.message().view());
        return e.code();
    } catch (const std::bad_alloc&) {
        originateError(E_OUTOFMEMORY, systemMessage(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        originateError(E_FAIL, toUtf16(e.what()));
        return E_FAIL;
    } catch (...) {
        originateError(E_FAIL, systemMessage(E_FAIL));
        return E_FAIL;
    }
}

// ---------------------------------------------------------------------------
// UI thread mark

namespace {
thread_local bool onUiThread = false;
}

namespace ui {
bool hasThreadAccess() noexcept { return onUiThread; }
void checkThreadAccess() {
    if (!onUiThread) throw hresult_wrong_thread();
}
void setUiThread(bool isUiThread) noexcept { onUiThread = isUiThread; }
}  // namespace ui

// ---------------------------------------------------------------------------
// Failure injection

namespace detail {

std::atomic<int> armedFailureCount{0};

namespace {
struct Armed {
    HRESULT code;
    int times;  // < 0: until cleared
    int fired = 0;
};
std::mutex failuresMutex;
std::unordered_map<std::string, Armed>& failures() {
    static auto* m = new std::unordered_map<std::string, Armed>();
    return *m;
}
}  // namespace

HRESULT takeInjectedFailure(std::string_view callName) noexcept {
    std::lock_guard lock(failuresMutex);
    auto it = failures().find(std::string(callName));
    if (it == failures().end() || it->second.times == 0) return S_OK;
    if (it->second.times > 0 && --it->second.times == 0) armedFailureCount.fetch_sub(1);
    ++it->second.fired;
    return it->second.code;
}

}  // namespace detail

namespace testing {

void failCall(const std::string& callName, HRESULT code, int times) {
    std::lock_guard lock(detail::failuresMutex);
    auto& slot = detail::failures()[callName];
    if (slot.times != 0) detail::armedFailureCount.fetch_sub(1);
    int fired = slot.fired;
    slot = {code, times, fired};
    if (times != 0) detail::armedFailureCount.fetch_add(1);
}

void clearFailure(const std::string& callName) {
    std::lock_guard lock(detail::failuresMutex);
    auto it = detail::failures().find(callName);
    if (it == detail::failures().end()) return;
    if (it->second.times != 0) detail::armedFailureCount.fetch_sub(1);
    detail::failures().erase(it);
}

void clearAllFailures() {
    std::lock_guard lock(detail::failuresMutex);
    detail::failures().clear();
    detail::armedFailureCount.store(0);
}

int injectedFailureCount(const std::string& callName) {
    std::lock_guard lock(detail::failuresMutex);
    auto it = detail::failures().find(callName);
    return it == detail::failures().end() ? 0 : it->second.fired;
}

}  // namespace testing

// ---------------------------------------------------------------------------
// Free-threaded marshaler: an aggregated object answering IMarshal for its outer object.

namespace {

class FreeThreadedMarshaler final : public IUnknown {
public:
    explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer), marshal_(this) {}

    // The inner (non-delegating) unknown.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IUnknown::iid) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IMarshal::iid) {
            *object = static_cast<IMarshal*>(&marshal_);
            outer_->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    ~FreeThreadedMarshaler() = default;

    struct Marshal final : IMarshal {
        explicit Marshal(FreeThreadedMarshaler* owner) : owner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** object) override {
            return owner->outer_->QueryInterface(riid, object);
        }
        ULONG AddRef() override { return owner->outer_->AddRef(); }
        ULONG Release() override { return owner->outer_->Release(); }
        HRESULT GetUnmarshalClass(REFIID, void*, ULONG, void*, ULONG, GUID*) override { return E_NOTIMPL; }
        HRESULT GetMarshalSizeMax(REFIID, void*, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
        HRESULT MarshalInterface(void*, REFIID, void*, ULONG, void*, ULONG) override { return E_NOTIMPL; }
        HRESULT UnmarshalInterface(void*, REFIID, void**) override { return E_NOTIMPL; }
        HRESULT ReleaseMarshalData(void*) override { return E_NOTIMPL; }
        HRESULT DisconnectObject(ULONG) override { return S_OK; }
        FreeThreadedMarshaler* owner;
    };

    std::atomic<ULONG> refs_{1};
    IUnknown* outer_;  // not counted: the outer object owns us
    Marshal marshal_;
};

}  // namespace

}  // namespace platform

extern "C" HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshal) {
    if (!marshal) return E_POINTER;
    *marshal = nullptr;
    if (!outer) return E_INVALIDARG;
    HRESULT h = platform::injectedFailure("CoCreateFreeThreadedMarshaler");
    if (FAILED(h)) return h;
    try {
        *marshal = new platform::FreeThreadedMarshaler(outer);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// C++ helpers over the platform's binary interface: strings, errors,
// counted interface pointers and a base for implementing interfaces.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/abi.h"

namespace platform {

// ---------------------------------------------------------------------------
// Windows Runtime string

class PLATFORM_API hstring {
public:
    hstring() noexcept = default;
    hstring(std::u16string_view text);  // NOLINT(google-explicit-constructor)
    hstring(const char16_t* text) : hstring(std::u16string_view(text ? text : u"")) {}  // NOLINT
    hstring(const hstring& other);
    hstring(hstring&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    hstring& operator=(const hstring& other);
    hstring& operator=(hstring&& other) noexcept;
    ~hstring();

    // Takes over a handle the caller owns.
    static hstring attach(HSTRING handle) noexcept {
        hstring s;
        s.handle_ = handle;
        return s;
    }
    // A new reference to a handle the caller keeps.
    static hstring copy_of(HSTRING handle);

    HSTRING get() const noexcept { return handle_; }
    HSTRING detach() noexcept { return std::exchange(handle_, nullptr); }
    HSTRING* put() noexcept;

    std::u16string_view view() const noexcept;
    const char16_t* c_str() const noexcept;  // never null; NUL-terminated
    std::uint32_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    operator std::u16string_view() const noexcept { return view(); }  // NOLINT

    friend bool operator==(const hstring& a, const hstring& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const hstring& a, std::u16string_view b) noexcept { return a.view() == b; }

private:
    HSTRING handle_ = nullptr;
};

// UTF conversions used by the platform itself; ill-formed input becomes U+FFFD.
PLATFORM_API std::u16string toUtf16(std::string_view utf8);
PLATFORM_API std::string toUtf8(std::u16string_view utf16);

// ---------------------------------------------------------------------------
// Errors

// The platform error: an HRESULT with a message. At ABI boundaries it becomes the
// returned HRESULT (see to_hresult), with the message as the thread's error information.
class PLATFORM_API hresult_error : public std::exception {
public:
    hresult_error() noexcept : code_(E_FAIL) {}
    explicit hresult_error(HRESULT code);                            // message from the system's table
    hresult_error(HRESULT code, std::u16string_view message);
    hresult_error(HRESULT code, std::string_view utf8Message);
    hresult_error(HRESULT code, const char* utf8Message) : hresult_error(code, std::string_view(utf8Message)) {}

    HRESULT code() const noexcept { return code_; }
    const hstring& message() const noexcept { return message_; }
    std::string messageUtf8() const { return toUtf8(message_.view()); }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    HRESULT code_;
    hstring message_;
    std::string what_;
};

struct PLATFORM_API hresult_no_interface : hresult_error {
    hresult_no_interface() : hresult_error(E_NOINTERFACE) {}
};
struct PLATFORM_API hresult_wrong_thread : hresult_error {
    hresult_wrong_thread() : hresult_error(RPC_E_WRONG_THREAD) {}
};
struct PLATFORM_API hresult_canceled : hresult_error {
    hresult_canceled() : hresult_error(ERROR_CANCELLED_HR) {}
};
struct PLATFORM_API hresult_invalid_argument : hresult_error {
    hresult_invalid_argument() : hresult_error(E_INVALIDARG) {}
    explicit hresult_invalid_argument(std::string_view m) : hresult_error(E_INVALIDARG, m) {}
};
struct PLATFORM_API hresult_illegal_method_call : hresult_error {
    hresult_illegal_method_call() : hresult_error(E_ILLEGAL_METHOD_CALL) {}
    explicit hresult_illegal_method_call(std::string_view m) : hresult_error(E_ILLEGAL_METHOD_CALL, m) {}
};
struct PLATFORM_API hresult_class_not_available : hresult_error {
    explicit hresult_class_not_available(std::u16string_view m) : hresult_error(CLASS_E_CLASSNOTAVAILABLE, m) {}
};

// The system's message for a code ("" when it has none).
PLATFORM_API std::u16string_view systemMessage(HRESULT code) noexcept;

// Throws for a failing code, with the thread's error information as message when it
// names the same code.
PLATFORM_API void throw_hresult(HRESULT code);
inline void check_hresult(HRESULT code) {
    if (FAILED(code)) throw_hresult(code);
}
inline void check_pointer(const void* p) {
    if (!p) throw_hresult(E_POINTER);
}

// Call inside a catch block: the HRESULT for the exception in flight, recorded as
// the thread's error information.
PLATFORM_API HRESULT to_hresult() noexcept;

// Records (code, message) as the calling thread's error information.
PLATFORM_API void originateError(HRESULT code, std::u16string_view message) noexcept;

// ---------------------------------------------------------------------------
// Counted interface pointer

template <class T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}  // NOLINT
    com_ptr(const com_ptr& o) noexcept : p_(o.p_) { addref(); }
    com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    com_ptr(const com_ptr<U>& o) noexcept : p_(o.get()) {  // NOLINT
        addref();
    }
    ~com_ptr() { release(); }
    com_ptr& operator=(const com_ptr& o) noexcept {
        copy_from(o.p_);
        return *this;
    }
    com_ptr& operator=(com_ptr&& o) noexcept {
        if (this != &o) {
            release();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    com_ptr& operator=(std::nullptr_t) noexcept {
        release();
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T** put() noexcept {
        release();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    void attach(T* p) noexcept {
        release();
        p_ = p;
    }
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    void copy_from(T* p) noexcept {
        if (p) p->AddRef();
        release();
        p_ = p;
    }
    void copy_to(T** out) const noexcept {
        if (p_) p_->AddRef();
        *out = p_;
    }

    template <class U>
    com_ptr<U> as() const {
        com_ptr<U> r;
        check_hresult(p_ ? p_->QueryInterface(U::iid, r.put_void()) : E_POINTER);
        return r;
    }
    template <class U>
    com_ptr<U> try_as() const noexcept {
        com_ptr<U> r;
        if (p_) p_->QueryInterface(U::iid, r.put_void());
        return r;
    }

    friend bool operator==(const com_ptr& a, const com_ptr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const com_ptr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    void addref() noexcept {
        if (p_) p_->AddRef();
    }
    void release() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Base for objects that implement interfaces. QueryInterface answers IUnknown,
// IInspectable when one of the interfaces derives from it, and every listed
// interface (and what each derives from, when listed in Also...).

namespace detail {
template <class I, class... Is>
struct first_inspectable {
    using type = std::conditional_t<std::is_base_of_v<IInspectable, I>, I, typename first_inspectable<Is...>::type>;
};
template <class I>
struct first_inspectable<I> {
    using type = std::conditional_t<std::is_base_of_v<IInspectable, I>, I, void>;
};

template <class Derived, class... Interfaces>
class implements_core : public Interfaces... {
public:
    using first_interface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IUnknown::iid) {
            *object = static_cast<IUnknown*>(static_cast<first_interface*>(this));
        } else if constexpr (!std::is_void_v<typename first_inspectable<Interfaces...>::type>) {
            if (riid == IInspectable::iid)
                *object = static_cast<IInspectable*>(static_cast<typename first_inspectable<Interfaces...>::type*>(this));
        }
        if (!*object) (void)((riid == Interfaces::iid && (*object = static_cast<Interfaces*>(this), true)) || ...);
        if (!*object) return static_cast<Derived*>(this)->queryOther(riid, object);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }
    ULONG refCount() const noexcept { return refs_.load(); }

    // Hook for interfaces answered by companion objects; sets *object with a reference.
    HRESULT queryOther(REFIID, void**) { return E_NOINTERFACE; }
    // Hook for the name GetRuntimeClassName reports; none by default.
    std::u16string_view runtimeClassName() const noexcept { return {}; }

protected:
    implements_core() = default;
    virtual ~implements_core() = default;

private:
    std::atomic<ULONG> refs_{1};
};

template <class Derived, bool Inspectable, class... Interfaces>
class implements_inspectable : public implements_core<Derived, Interfaces...> {};

// Runtime objects answer IInspectable: the runtime interfaces they list, the name of
// their class where Derived gives one, base trust.
template <class Derived, class... Interfaces>
class implements_inspectable<Derived, true, Interfaces...> : public implements_core<Derived, Interfaces...> {
public:
    HRESULT GetIids(ULONG* count, GUID** iids) override {
        if (!count || !iids) return E_POINTER;
        static constexpr GUID listed[] = {GUID{}, Interfaces::iid...};
        static constexpr bool runtime[] = {false, (std::is_base_of_v<IInspectable, Interfaces> &&
                                                   !std::is_same_v<IInspectable, Interfaces>)...};
        ULONG n = 0;
        for (bool r : runtime) n += r ? 1 : 0;
        *count = 0;
        *iids = nullptr;
        if (n == 0) return S_OK;
        auto* array = static_cast<GUID*>(CoTaskMemAlloc(n * sizeof(GUID)));
        if (!array) return E_OUTOFMEMORY;
        ULONG at = 0;
        for (std::size_t i = 0; i < std::size(listed); ++i)
            if (runtime[i]) array[at++] = listed[i];
        *count = n;
        *iids = array;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(HSTRING* name) override {
        if (!name) return E_POINTER;
        std::u16string_view className = static_cast<const Derived*>(this)->runtimeClassName();
        return WindowsCreateString(className.data(), static_cast<UINT32>(className.size()), name);
    }
    HRESULT GetTrustLevel(TrustLevel* level) override {
        if (!level) return E_POINTER;
        *level = BaseTrust;
        return S_OK;
    }
};
}  // namespace detail

template <class Derived, class... Interfaces>
class implements
    : public detail::implements_inspectable<
          Derived, !std::is_void_v<typename detail::first_inspectable<Interfaces...>::type>, Interfaces...> {
protected:
    implements() = default;
};

// Creates an object with one reference, owned by the returned pointer.
template <class T, class I = typename T::first_interface, class... Args>
com_ptr<I> make_com(Args&&... args) {
    com_ptr<I> r;
    r.attach(static_cast<I*>(new T(std::forward<Args>(args)...)));
    return r;
}

// ---------------------------------------------------------------------------
// Threading model

namespace ui {
// True on the thread that runs the UI apartment's loop.
PLATFORM_API bool hasThreadAccess() noexcept;
// Raises the platform's wrong-thread error off the UI thread; every XAML object
// calls it on each access.
PLATFORM_API void checkThreadAccess();
// Marks the calling thread as the UI thread (or none, with false). Used by the
// dispatcher's loop; not for the system's own code.
PLATFORM_API void setUiThread(bool isUiThread) noexcept;
}  // namespace ui

// ---------------------------------------------------------------------------
// Failure injection: platform calls that can fail call this with their name.
// Tests arm names through platform/testing/failures.h.
namespace detail {
PLATFORM_API extern std::atomic<int> armedFailureCount;
PLATFORM_API HRESULT takeInjectedFailure(std::string_view callName) noexcept;
}  // namespace detail

// S_OK, or the code a test armed for this call.
inline HRESULT injectedFailure(std::string_view callName) noexcept {
    if (detail::armedFailureCount.load(std::memory_order_relaxed) == 0) return S_OK;
    return detail::takeInjectedFailure(callName);
}
// Throws the armed code as a platform error.
inline void failurePoint(std::string_view callName) {
    HRESULT h = injectedFailure(callName);
    if (FAILED(h)) throw_hresult(h);
}

}  // namespace platform

// The platform's binary interface: result codes, interface identifiers, the
// reference-counted interface base types and the C functions of the runtime.
// Objects cross library boundaries (engine, plug-in, component) as raw
// pointers to these interfaces, so their layouts are real vtables.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define PLATFORM_API __attribute__((visibility("default")))
#else
#define PLATFORM_API
#endif

using HRESULT = std::int32_t;
using BOOL = std::int32_t;
using ULONG = std::uint32_t;
using UINT32 = std::uint32_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using BYTE = std::uint8_t;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const GUID&;
using REFGUID = const GUID&;

constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) noexcept { return !(a == b); }

constexpr HRESULT hr(std::uint32_t v) noexcept { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hr(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
constexpr HRESULT E_POINTER = hr(0x80004003);
constexpr HRESULT E_ABORT = hr(0x80004004);
constexpr HRESULT E_FAIL = hr(0x80004005);
constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = hr(0x8000000E);
constexpr HRESULT E_ILLEGAL_STATE_CHANGE = hr(0x8000000D);
constexpr HRESULT E_BOUNDS = hr(0x8000000B);
constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
constexpr HRESULT E_INVALIDARG = hr(0x80070057);
constexpr HRESULT E_ACCESSDENIED = hr(0x80070005);
constexpr HRESULT E_HANDLE = hr(0x80070006);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr(0x80040154);
constexpr HRESULT RPC_E_WRONG_THREAD = hr(0x8001010E);
constexpr HRESULT RPC_E_DISCONNECTED = hr(0x80010108);
constexpr HRESULT CO_E_NOTINITIALIZED = hr(0x800401F0);
constexpr HRESULT ERROR_CANCELLED_HR = hr(0x800704C7);   // HRESULT_FROM_WIN32(ERROR_CANCELLED)
constexpr HRESULT ERROR_FILE_NOT_FOUND_HR = hr(0x80070002);
constexpr HRESULT ERROR_PATH_NOT_FOUND_HR = hr(0x80070003);
constexpr HRESULT ERROR_SHARING_VIOLATION_HR = hr(0x80070020);
constexpr HRESULT ERROR_MOD_NOT_FOUND_HR = hr(0x8007007E);
constexpr HRESULT ERROR_PROC_NOT_FOUND_HR = hr(0x8007007F);
constexpr HRESULT SCRIPT_E_REPORTED = hr(0x80020101);    // an error thrown by page script
constexpr HRESULT DXGI_ERROR_INVALID_CALL = hr(0x887A0001);

constexpr bool SUCCEEDED(HRESULT h) noexcept { return h >= 0; }
constexpr bool FAILED(HRESULT h) noexcept { return h < 0; }

// ---------------------------------------------------------------------------
// Base interfaces

struct IUnknown {
    static constexpr GUID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

typedef struct HSTRING__* HSTRING;

enum TrustLevel : std::int32_t { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectable : IUnknown {
    static constexpr GUID iid{0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
    virtual HRESULT GetIids(ULONG* iidCount, GUID** iids) = 0;
    virtual HRESULT GetRuntimeClassName(HSTRING* className) = 0;
    virtual HRESULT GetTrustLevel(TrustLevel* trustLevel) = 0;

protected:
    ~IInspectable() = default;
};

struct IActivationFactory : IInspectable {
    static constexpr GUID iid{0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT ActivateInstance(IInspectable** instance) = 0;

protected:
    ~IActivationFactory() = default;
};

// Marker: the object may be called directly from any thread.
struct IAgileObject : IUnknown {
    static constexpr GUID iid{0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

protected:
    ~IAgileObject() = default;
};

// Cross-apartment marshalling. The stand-in never crosses processes; the
// free-threaded marshaler only answers the interface and reports in-process
// marshalling as unsupported.
struct IMarshal : IUnknown {
    static constexpr GUID iid{0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT GetUnmarshalClass(REFIID riid, void* pv, ULONG destContext, void* reserved, ULONG flags, GUID* clsid) = 0;
    virtual HRESULT GetMarshalSizeMax(REFIID riid, void* pv, ULONG destContext, void* reserved, ULONG flags, ULONG* size) = 0;
    virtual HRESULT MarshalInterface(void* stream, REFIID riid, void* pv, ULONG destContext, void* reserved, ULONG flags) = 0;
    virtual HRESULT UnmarshalInterface(void* stream, REFIID riid, void** ppv) = 0;
    virtual HRESULT ReleaseMarshalData(void* stream) = 0;
    virtual HRESULT DisconnectObject(ULONG reserved) = 0;

protected:
    ~IMarshal() = default;
};

struct IWeakReference : IUnknown {
    static constexpr GUID iid{0x00000037, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT Resolve(REFIID riid, IInspectable** object) = 0;

protected:
    ~IWeakReference() = default;
};

struct IWeakReferenceSource : IUnknown {
    static constexpr GUID iid{0x00000038, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT GetWeakReference(IWeakReference** weakReference) = 0;

protected:
    ~IWeakReferenceSource() = default;
};

// A thread's current error information: an HRESULT with a message.
struct IRestrictedErrorInfo : IUnknown {
    static constexpr GUID iid{0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};
    // description: the message; error: the code. The string is the caller's to delete.
    virtual HRESULT GetErrorDetails(HSTRING* description, HRESULT* error) = 0;

protected:
    ~IRestrictedErrorInfo() = default;
};

// ---------------------------------------------------------------------------
// Runtime functions

extern "C" {

// Strings: UTF-16, reference counted, immutable; the null handle is the empty string.
PLATFORM_API HRESULT WindowsCreateString(const char16_t* source, UINT32 length, HSTRING* string);
PLATFORM_API HRESULT WindowsDeleteString(HSTRING string);
PLATFORM_API HRESULT WindowsDuplicateString(HSTRING string, HSTRING* newString);
PLATFORM_API const char16_t* WindowsGetStringRawBuffer(HSTRING string, UINT32* length);
PLATFORM_API UINT32 WindowsGetStringLen(HSTRING string);
PLATFORM_API BOOL WindowsIsStringEmpty(HSTRING string);

// Task memory, used for arrays an interface method hands to its caller.
PLATFORM_API void* CoTaskMemAlloc(std::size_t size);
PLATFORM_API void CoTaskMemFree(void* block);

// Error information of the calling thread.
PLATFORM_API BOOL RoOriginateError(HRESULT error, HSTRING message);
PLATFORM_API HRESULT GetRestrictedErrorInfo(IRestrictedErrorInfo** info);  // takes it off the thread
PLATFORM_API HRESULT SetRestrictedErrorInfo(IRestrictedErrorInfo* info);

// Free-threaded marshaler for agile objects.
PLATFORM_API HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshal);

// Activation by class name, through the platform's class registrations.
PLATFORM_API HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory);
PLATFORM_API HRESULT RoActivateInstance(HSTRING activatableClassId, IInspectable** instance);

// Text conversion (code page 65001 only).
constexpr UINT32 CP_UTF8 = 65001;
PLATFORM_API int MultiByteToWideChar(UINT32 codePage, UINT32 flags, const char* source, int sourceLength,
                                     char16_t* target, int targetLength);
PLATFORM_API int WideCharToMultiByte(UINT32 codePage, UINT32 flags, const char16_t* source, int sourceLength,
                                     char* target, int targetLength, const char* defaultChar, BOOL* usedDefault);

// The steady clock.
PLATFORM_API BOOL QueryPerformanceCounter(INT64* count);
PLATFORM_API BOOL QueryPerformanceFrequency(INT64* frequency);

}  // extern "C"

// The in-process server contract of a component library.
using DllGetActivationFactoryFn = HRESULT (*)(HSTRING activatableClassId, IActivationFactory** factory);
using DllCanUnloadNowFn = HRESULT (*)();

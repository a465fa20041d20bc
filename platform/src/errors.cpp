// Errors and error information: the thread's error information, the platform's
// error exception and the way between the two at the ABI.
#include <cstdio>

#include "platform/base.h"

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
    case ERROR_SHARING_VIOLATION_HR:
        return u"The process cannot access the file because it is being used by another process.";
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

}  // namespace platform

// Shared helpers of the bridge tests: the component loaded as a library, the
// thread's error information, a recording delegate.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TavlinWebViewRuntimeComponent/JavaScriptBridge.h"
#include "platform/base.h"

inline void PrintTo(const GUID& id, std::ostream* os) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1, id.Data2, id.Data3,
                  id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    *os << text;
}

namespace bridge_tests {

// The component, opened once per process the way the platform's activation opens it.
struct Component {
    void* handle = nullptr;
    DllGetActivationFactoryFn getActivationFactory = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;

    static const Component& get() {
        static const Component component = [] {
            Component c;
            c.handle = dlopen(COMPONENT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
            if (!c.handle) return c;
            c.getActivationFactory =
                reinterpret_cast<DllGetActivationFactoryFn>(dlsym(c.handle, "DllGetActivationFactory"));
            c.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(c.handle, "DllCanUnloadNow"));
            return c;
        }();
        return component;
    }
};

// The calling thread's error information, taken off the thread.
struct ErrorInfo {
    HRESULT code;
    std::u16string message;
};
inline std::optional<ErrorInfo> takeErrorInfo() {
    platform::com_ptr<IRestrictedErrorInfo> info;
    if (GetRestrictedErrorInfo(info.put()) != S_OK || !info) return std::nullopt;
    platform::hstring description;
    HRESULT code = S_OK;
    if (FAILED(info->GetErrorDetails(description.put(), &code))) return std::nullopt;
    return ErrorInfo{code, std::u16string(description.view())};
}

// A delegate that records what it receives and answers a chosen result, optionally
// leaving error information (code, message) on the thread first.
class RecordingDelegate final
    : public platform::implements<RecordingDelegate, TavlinWebViewRuntimeComponent::MessageEmittedDelegate> {
public:
    HRESULT Invoke(HSTRING message) override {
        messages.emplace_back(platform::hstring::copy_of(message).view());
        threads.push_back(std::this_thread::get_id());
        if (leftError) platform::originateError(leftError->code, leftError->message);
        return result;
    }

    std::vector<std::u16string> messages;
    std::vector<std::thread::id> threads;
    HRESULT result = S_OK;
    std::optional<ErrorInfo> leftError;
};

inline platform::com_ptr<RecordingDelegate> makeRecordingDelegate() {
    platform::com_ptr<RecordingDelegate> d;
    d.attach(new RecordingDelegate());
    return d;
}

}  // namespace bridge_tests

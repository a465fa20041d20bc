// A component library in miniature: one activatable class, served through
// DllGetActivationFactory, and one class whose factory always fails.
#include <atomic>
#include <string_view>

#include "activation_fixture/widget.h"
#include "platform/base.h"

namespace {

std::atomic<INT32> widgetsMade{0};

template <class Derived, class... Interfaces>
class Inspectable : public platform::implements<Derived, Interfaces...> {
public:
    HRESULT GetIids(ULONG* count, GUID** iids) override {
        if (!count || !iids) return E_POINTER;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(HSTRING* name) override {
        if (!name) return E_POINTER;
        return WindowsCreateString(kFixtureWidgetClass, std::char_traits<char16_t>::length(kFixtureWidgetClass), name);
    }
    HRESULT GetTrustLevel(TrustLevel* level) override {
        if (!level) return E_POINTER;
        *level = BaseTrust;
        return S_OK;
    }
};

class Widget final : public Inspectable<Widget, IFixtureWidget> {
public:
    HRESULT GetSerial(INT32* serial) override {
        if (!serial) return E_POINTER;
        *serial = serial_;
        return S_OK;
    }

private:
    INT32 serial_ = ++widgetsMade;
};

class Factory final : public Inspectable<Factory, IActivationFactory> {
public:
    HRESULT ActivateInstance(IInspectable** instance) override {
        if (!instance) return E_POINTER;
        *instance = platform::make_com<Widget>().detach();
        return S_OK;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetActivationFactory(HSTRING classId,
                                                                                   IActivationFactory** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    UINT32 length = 0;
    const char16_t* chars = WindowsGetStringRawBuffer(classId, &length);
    std::u16string_view name(chars, length);
    if (name == kFixtureWidgetClass) {
        *factory = platform::make_com<Factory>().detach();
        return S_OK;
    }
    if (name == kFixtureRefusingClass) {
        platform::originateError(E_ACCESSDENIED, u"the fixture refuses this class");
        return E_ACCESSDENIED;
    }
    platform::originateError(CLASS_E_CLASSNOTAVAILABLE, name);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// A component library in miniature: one activatable class, served through
// DllGetActivationFactory, and one class whose factory always fails.
#include <atomic>
#include <string_view>

#include "activation_fixture/widget.h"
#include "platform/base.h"

namespace {

// Counts widgets made by this copy of the library; each Widget increments it once at construction,
// and the atomic keeps serials distinct even when widgets are built concurrently.
std::atomic<INT32> widgetsMade{0};

template <class Derived, class... Interfaces>
class Inspectable : public platform::implements<Derived, Interfaces...> {
public:
    // Every class built on this base reports the widget's class name, including the Factory.
    std::u16string_view runtimeClassName() const noexcept { return kFixtureWidgetClass; }
};

class Widget final : public Inspectable<Widget, IFixtureWidget> {
public:
    HRESULT GetSerial(INT32* serial) override {
        if (!serial) return E_POINTER;
        *serial = serial_;
        return S_OK;
    }

private:
    // Each Widget takes its serial as it is constructed, so the first one made reports 1, the
    // second 2, and so on.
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

// Maps a class name to an outcome. Fixture.Widget gets a fresh Factory. Fixture.Refusing records
// an error message and fails with E_ACCESSDENIED. Any other name fails with
// CLASS_E_CLASSNOTAVAILABLE, with the name itself as the message.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetActivationFactory(HSTRING classId,
                                                                                   IActivationFactory** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    UINT32 length = 0;
    const char16_t* chars = WindowsGetStringRawBuffer(classId, &length);
    // Built from the explicit length, so the comparison does not depend on the buffer ending in a
    // null character.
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

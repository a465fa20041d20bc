// The interface of the small component that the activation tests load.
#pragma once

#include "platform/abi.h"

struct IFixtureWidget : IInspectable {
    static constexpr GUID iid{0x6F1C2A7E, 0x93B4, 0x4D0A, {0x8E, 0x51, 0x2B, 0x7D, 0x64, 0xC9, 0x0F, 0x3A}};
    // The how-manieth widget this copy of the library made, from 1.
    virtual HRESULT GetSerial(INT32* serial) = 0;

protected:
    ~IFixtureWidget() = default;
};

// Class names the component answers.
inline constexpr char16_t kFixtureWidgetClass[] = u"Fixture.Widget";
inline constexpr char16_t kFixtureRefusingClass[] = u"Fixture.Refusing";  // its factory fails with E_ACCESSDENIED

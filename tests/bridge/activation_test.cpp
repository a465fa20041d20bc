// Activation of the bridge by class name through the platform, as the plug-in does it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_test_support.h"
#include "platform/activation.h"

using namespace bridge_tests;
using namespace TavlinWebViewRuntimeComponent;
using platform::com_ptr;
using platform::hstring;

namespace {

// The class name as the platform's activation tables know it; TearDown unregisters it after each
// test, so a registration made by one test does not carry into the next.
const std::string className = "TavlinWebViewRuntimeComponent.JavaScriptBridge";

// Each test must start and end with no live component objects, so that canUnloadNow answers S_OK
// on both sides; a leaked instance or factory fails that test's TearDown and the next test's
// SetUp.
class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Component::get().handle, nullptr) << dlerror();
        ASSERT_EQ(Component::get().canUnloadNow(), S_OK);
        // Clears the thread's error information, so any information takeErrorInfo finds later was
        // left during this test.
        SetRestrictedErrorInfo(nullptr);
    }
    void TearDown() override {
        platform::activation::unregisterClass(className);
        EXPECT_EQ(Component::get().canUnloadNow(), S_OK) << "activation left component objects alive";
    }

    // Activates, then checks the instance is a working bridge of the library the tests load.
    static void expectWorkingBridge(com_ptr<IInspectable> instance) {
        ASSERT_TRUE(instance);
        hstring name;
        ASSERT_EQ(instance->GetRuntimeClassName(name.put()), S_OK);
        EXPECT_EQ(name.view(), JavaScriptBridgeClassName);

        com_ptr<IJavaScriptBridge> bridge = instance.as<IJavaScriptBridge>();
        std::vector<std::u16string> received;
        auto d = makeMessageEmittedDelegate([&](const hstring& m) { received.emplace_back(m.view()); });
        ASSERT_EQ(bridge->SetMessageEmittedDelegate(d.get()), S_OK);
        ASSERT_EQ(bridge->PostMessage(hstring(u"through activation").get()), S_OK);
        EXPECT_EQ(received, std::vector<std::u16string>{u"through activation"});
        // S_FALSE shows that this instance is counted by the library Component::get opened; an
        // instance served by a separately opened copy would leave this count at S_OK.
        EXPECT_EQ(Component::get().canUnloadNow(), S_FALSE) << "the platform opened another copy of the library";
    }
};

TEST_F(ActivationTest, ByClassNameRegisteredWithTheLibraryPath) {
    platform::activation::registerLibraryClass(className, COMPONENT_LIBRARY_PATH);
    com_ptr<IInspectable> instance;
    hstring name(platform::toUtf16(className));
    // The platform resolves the name through the registration made above, which points it at the
    // library the tests already loaded.
    ASSERT_EQ(RoActivateInstance(name.get(), instance.put()), S_OK);
    expectWorkingBridge(instance);
}

TEST_F(ActivationTest, ByClassNameFromTheGeneratedRegistrationTable) {
    ASSERT_TRUE(platform::activation::loadRegistrations(CLASS_TABLE_PATH));
    com_ptr<IActivationFactory> factory =
        platform::activation::getActivationFactory<IActivationFactory>(JavaScriptBridgeClassName);
    com_ptr<IInspectable> instance;
    ASSERT_EQ(factory->ActivateInstance(instance.put()), S_OK);
    // Dropping the factory before the checks shows that the instance alone keeps the component's
    // object count above zero.
    factory = nullptr;
    expectWorkingBridge(instance);
}

// A name the table maps to the library but the component does not serve: its
// refusal, with the requested name as message, comes back through the platform.
TEST_F(ActivationTest, ClassTheComponentDoesNotServeIsRefusedByIt) {
    const std::string other = "TavlinWebViewRuntimeComponent.JavaScriptBridge2";
    platform::activation::registerLibraryClass(other, COMPONENT_LIBRARY_PATH);
    com_ptr<IInspectable> instance;
    hstring name(platform::toUtf16(other));
    // The platform passes the component's own refusal code through unchanged and leaves the
    // out-pointer null.
    EXPECT_EQ(RoActivateInstance(name.get(), instance.put()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(instance);
    auto info = takeErrorInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->code, CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(info->message, name.view());
    // Unregistered here because TearDown removes only className.
    platform::activation::unregisterClass(other);
}

}  // namespace

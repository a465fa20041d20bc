/*
 * Tests the platform's class activation, where a class name is registered against a shared library
 * path, an in-process factory function or a line in a registration file, and is then resolved
 * through RoGetActivationFactory and RoActivateInstance. The helpers at the top wrap those calls
 * and read the thread's restricted error information, so a test can check both the returned
 * HRESULT and the message stored with it. The Activation fixture keeps the names listed in
 * registered_ and unregisters them in TearDown. TearDown also clears injected failures and
 * leftover error information, so no test leaks state into the next. The tests cover unknown names,
 * failing factories, library load errors, injected failures, the registration file format and
 * concurrent churn.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "activation_fixture/widget.h"
#include "platform/activation.h"
#include "platform/testing/failures.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The thread's error information, taken off the thread.
struct ErrorDetails {
    // Stays false when the thread had no error information, so a test can tell "nothing recorded"
    // apart from a recorded S_OK code.
    bool present = false;
    HRESULT code = S_OK;
    std::u16string message;
};
// Reading the information takes it off the thread, so a second call returns a default ErrorDetails
// until a new error is recorded; TearDown relies on this to discard anything a test left behind.
ErrorDetails takeErrorInfo() {
    ErrorDetails d;
    com_ptr<IRestrictedErrorInfo> info;
    // Any result other than S_OK, such as S_FALSE when nothing is recorded, or a null pointer
    // returns the default with present false.
    if (GetRestrictedErrorInfo(info.put()) != S_OK || !info) return d;
    HSTRING description = nullptr;
    EXPECT_EQ(info->GetErrorDetails(&description, &d.code), S_OK);
    // attach takes ownership of the HSTRING filled in by GetErrorDetails, so it is released when
    // owned leaves scope; the text is first copied into d.message.
    hstring owned = hstring::attach(description);
    d.message = owned.view();
    d.present = true;
    return d;
}

// Returns the raw HRESULT instead of throwing, so tests can compare failure codes directly and
// check that factory stays empty on failure.
HRESULT getFactory(std::u16string_view className, com_ptr<IActivationFactory>& factory) {
    hstring name(className);
    return RoGetActivationFactory(name.get(), IActivationFactory::iid, factory.put_void());
}

// Any failing step throws through check_hresult, so callers see exceptions, not codes. The result
// is the widget's own serial: positive for fixture-library widgets in these tests and -7 for
// InProcessWidget.
INT32 activateWidget(std::u16string_view className) {
    hstring name(className);
    com_ptr<IInspectable> instance;
    check_hresult(RoActivateInstance(name.get(), instance.put()));
    INT32 serial = 0;
    check_hresult(instance.as<IFixtureWidget>()->GetSerial(&serial));
    return serial;
}

// The fixed -7 lets a test tell an in-process widget apart from one served by the fixture library,
// whose serials the tests expect to be positive.
class InProcessWidget final : public implements<InProcessWidget, IFixtureWidget> {
public:
    HRESULT GetSerial(INT32* serial) override {
        *serial = -7;
        return S_OK;
    }
};

// Each ActivateInstance hands out a new InProcessWidget; detach passes the single reference to the
// caller's out parameter.
class InProcessFactory final : public implements<InProcessFactory, IActivationFactory> {
public:
    HRESULT ActivateInstance(IInspectable** instance) override {
        *instance = make_com<InProcessWidget>().detach();
        return S_OK;
    }
};

class Activation : public ::testing::Test {
protected:
    // Unregisters first, then clears armed failures. Calling takeErrorInfo last discards error
    // information left on this thread, so the next test's first read sees only its own errors.
    void TearDown() override {
        for (const auto& name : registered_) activation::unregisterClass(name);
        platform::testing::clearAllFailures();
        takeErrorInfo();
    }
    // Recording the name here makes TearDown remove it even when an ASSERT ends the test early.
    void registerLibrary(const std::string& name, const std::string& path) {
        activation::registerLibraryClass(name, path);
        registered_.push_back(name);
    }
    void registerInProcess(const std::string& name, activation::FactoryFunction f) {
        activation::registerInProcessClass(name, std::move(f));
        registered_.push_back(name);
    }
    std::vector<std::string> registered_;
};

}  // namespace

TEST_F(Activation, UnknownClassIsNotAvailableWithErrorInformation) {
    com_ptr<IActivationFactory> factory;
    // A name that was never registered gives CLASS_E_CLASSNOTAVAILABLE, and the recorded message
    // includes the class name.
    EXPECT_EQ(getFactory(u"Nobody.Registered", factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(factory);
    ErrorDetails info = takeErrorInfo();
    ASSERT_TRUE(info.present);
    EXPECT_EQ(info.code, CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_NE(info.message.find(u"Nobody.Registered"), std::u16string::npos);

    // The projected helper raises the same code with that message.
    try {
        // The helper throws hresult_error instead of returning a code, so reaching FAIL means no
        // error was raised.
        activation::getActivationFactory(u"Nobody.Registered");
        FAIL() << "no error";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_NE(e.messageUtf8().find("Nobody.Registered"), std::string::npos);
    }

    com_ptr<IInspectable> instance;
    hstring name(u"Nobody.Registered");
    // RoActivateInstance reports the same code for an unknown name and leaves the out pointer
    // null.
    EXPECT_EQ(RoActivateInstance(name.get(), instance.put()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(instance);
}

TEST_F(Activation, InProcessClassIsActivatedAndQueriedForTheRequestedInterface) {
    // The factory function receives an out pointer and must store an owned reference in it;
    // returning S_OK marks success.
    registerInProcess("Test.InProcess", [](IActivationFactory** f) {
        *f = make_com<InProcessFactory>().detach();
        return S_OK;
    });
    com_ptr<IInspectable> instance;
    hstring name(u"Test.InProcess");
    ASSERT_EQ(RoActivateInstance(name.get(), instance.put()), S_OK);
    INT32 serial = 0;
    EXPECT_EQ(instance.as<IFixtureWidget>()->GetSerial(&serial), S_OK);
    EXPECT_EQ(serial, -7);

    com_ptr<IInspectable> asInspectable;
    // The iid is queried on the factory itself, not on an instance. So asking for IInspectable
    // succeeds, while asking for the widget's interface gives E_NOINTERFACE and a null pointer.
    EXPECT_EQ(RoGetActivationFactory(name.get(), IInspectable::iid, asInspectable.put_void()), S_OK);
    EXPECT_TRUE(asInspectable);
    com_ptr<IFixtureWidget> wrong;
    EXPECT_EQ(RoGetActivationFactory(name.get(), IFixtureWidget::iid, wrong.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(wrong);

    // Registration is by exact name, and unregistering takes the class away.
    com_ptr<IActivationFactory> factory;
    EXPECT_EQ(getFactory(u"test.inprocess", factory), CLASS_E_CLASSNOTAVAILABLE);
    // TearDown calls unregisterClass for this name a second time.
    activation::unregisterClass("Test.InProcess");
    EXPECT_EQ(getFactory(u"Test.InProcess", factory), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(Activation, FailingInProcessFactoryGivesItsCodeBack) {
    // A factory that returns a failure code passes that exact code back through
    // RoGetActivationFactory.
    registerInProcess("Test.Failing", [](IActivationFactory**) { return E_ACCESSDENIED; });
    registerInProcess("Test.Throwing", [](IActivationFactory**) -> HRESULT {
        // A factory that throws has its exception turned into the exception's HRESULT, and the
        // exception's message becomes the thread's error information.
        throw hresult_error(E_HANDLE, "thrown by the factory");
    });
    com_ptr<IActivationFactory> factory;
    EXPECT_EQ(getFactory(u"Test.Failing", factory), E_ACCESSDENIED);
    EXPECT_EQ(getFactory(u"Test.Throwing", factory), E_HANDLE);
    EXPECT_FALSE(factory);
    // The information read here carries the thrown error's code and text, checked below.
    ErrorDetails info = takeErrorInfo();
    EXPECT_EQ(info.code, E_HANDLE);
    EXPECT_EQ(info.message, u"thrown by the factory");
}

TEST_F(Activation, LibraryClassIsServedByTheOneLoadedLibrary) {
    registerLibrary("Fixture.Widget", ACTIVATION_FIXTURE_LIBRARY);
    INT32 first = activateWidget(kFixtureWidgetClass);
    INT32 second = activateWidget(kFixtureWidgetClass);
    // The serials come from a counter in the library, so consecutive values show that both
    // activations went through a single loaded copy.
    EXPECT_EQ(second, first + 1) << "both widgets come from the same copy of the library";

    // Unlike getFactory, this returns the factory directly and throws on failure; ActivateInstance
    // is then called on it by hand.
    com_ptr<IActivationFactory> factory = activation::getActivationFactory(kFixtureWidgetClass);
    com_ptr<IInspectable> instance;
    ASSERT_EQ(factory->ActivateInstance(instance.put()), S_OK);
    EXPECT_TRUE(instance.try_as<IFixtureWidget>());
}

TEST_F(Activation, LibraryFailuresHaveTheirOwnCodes) {
    registerLibrary("Fixture.Refusing", ACTIVATION_FIXTURE_LIBRARY);
    registerLibrary("Fixture.Unknown", ACTIVATION_FIXTURE_LIBRARY);
    // A path to a file that does not exist gives the module-not-found code, and the message names
    // the file.
    registerLibrary("Fixture.Missing", "/nonexistent/folder/libmissing_component.so");
    registerLibrary("Fixture.NoExport", ACTIVATION_FIXTURE_NOEXPORT_LIBRARY);

    // Each case gives the code getFactory must return and a piece of text the recorded message
    // must contain.
    struct Case {
        std::u16string_view className;
        HRESULT code;
        std::u16string_view messagePart;
    } cases[] = {
        {u"Fixture.Refusing", E_ACCESSDENIED, u"the fixture refuses this class"},  // the library's code, unchanged
        {u"Fixture.Unknown", CLASS_E_CLASSNOTAVAILABLE, u"Fixture.Unknown"},
        {u"Fixture.Missing", ERROR_MOD_NOT_FOUND_HR, u"libmissing_component.so"},
        {u"Fixture.NoExport", ERROR_PROC_NOT_FOUND_HR, u"DllGetActivationFactory"},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the class it came from.
        SCOPED_TRACE(toUtf8(c.className));
        com_ptr<IActivationFactory> factory;
        EXPECT_EQ(getFactory(c.className, factory), c.code);
        EXPECT_FALSE(factory);
        // Taking the information in each pass also clears it, so the next case starts with none.
        ErrorDetails info = takeErrorInfo();
        EXPECT_EQ(info.code, c.code);
        EXPECT_NE(info.message.find(c.messagePart), std::u16string::npos) << toUtf8(info.message);
    }
}

TEST_F(Activation, InjectedFailureComesBeforeTheLookup) {
    registerLibrary("Fixture.Widget", ACTIVATION_FIXTURE_LIBRARY);
    // Armed once for RoGetActivationFactory. The class is registered and loadable, so
    // E_OUTOFMEMORY can only come from the injected failure being checked before the lookup.
    platform::testing::failCall("RoGetActivationFactory", E_OUTOFMEMORY);
    com_ptr<IActivationFactory> factory;
    EXPECT_EQ(getFactory(kFixtureWidgetClass, factory), E_OUTOFMEMORY);
    EXPECT_EQ(platform::testing::injectedFailureCount("RoGetActivationFactory"), 1);
    // The failure is not armed again, so the next identical call succeeds.
    EXPECT_EQ(getFactory(kFixtureWidgetClass, factory), S_OK) << "armed for one call";
}

TEST_F(Activation, RegistrationFileMapsNamesToLibraries) {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why pattern.data() is
    // passed and pattern then names the new folder.
    std::string pattern = (fs::temp_directory_path() / "activation_table_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path folder(pattern);
    fs::create_directory(folder / "lib");
    // The space in the link's name checks that the library field may contain spaces.
    fs::create_symlink(ACTIVATION_FIXTURE_LIBRARY, folder / "lib" / "widget component.so");
    {
        std::ofstream table(folder / "classes.txt");
        // The table mixes a comment, a blank line, surrounding spaces with a tab separator, a CRLF
        // ending, a commented-out entry and a line with a name but no library.
        table << "# the package's classes\n"
                 "\n"
                 "  Fixture.Widget \t lib/widget component.so  \n"     // relative to the table's folder
              << "Fixture.Refusing\t" << ACTIVATION_FIXTURE_LIBRARY << "\r\n"  // absolute, CRLF
              << "# Fixture.Commented lib/widget component.so\n"
                 "Fixture.NameOnly\n";
    }
    ASSERT_TRUE(activation::loadRegistrations((folder / "classes.txt").string()));
    // Replaces the list with every name the file mentions, including ones it should not register,
    // so TearDown removes whatever was registered.
    registered_ = {"Fixture.Widget", "Fixture.Refusing", "Fixture.Commented", "Fixture.NameOnly"};

    EXPECT_GT(activateWidget(kFixtureWidgetClass), 0);
    com_ptr<IActivationFactory> factory;
    EXPECT_EQ(getFactory(kFixtureRefusingClass, factory), E_ACCESSDENIED);
    // Neither the commented-out entry nor the line without a library makes a class available.
    EXPECT_EQ(getFactory(u"Fixture.Commented", factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(getFactory(u"Fixture.NameOnly", factory), CLASS_E_CLASSNOTAVAILABLE);

    // A table file that does not exist makes loadRegistrations return false.
    EXPECT_FALSE(activation::loadRegistrations((folder / "absent.txt").string()));
    fs::remove_all(folder);
}

TEST_F(Activation, ConcurrentActivationAndRegistration) {
    registerLibrary("Fixture.Widget", ACTIVATION_FIXTURE_LIBRARY);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads each run 100 rounds. In each round a thread registers its own in-process name,
    // activates the library widget and its own class, then unregisters the name, so registration
    // churn overlaps other threads' lookups.
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            std::string own = "Test.Churn" + std::to_string(t);
            for (int i = 0; i < 100; ++i) {
                activation::registerInProcessClass(own, [](IActivationFactory** f) {
                    *f = make_com<InProcessFactory>().detach();
                    return S_OK;
                });
                try {
                    // Problems are counted in the atomic and checked once after all threads join,
                    // not asserted inside the threads.
                    if (activateWidget(kFixtureWidgetClass) <= 0) ++failures;
                    if (activateWidget(toUtf16(own)) != -7) ++failures;
                } catch (...) {
                    // Any exception, including a failed activation from check_hresult, counts as a
                    // failure.
                    ++failures;
                }
                activation::unregisterClass(own);
            }
        });
    }
    // Every thread must finish before failures is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

/*
 * Tests the base layer: hstring sharing and its null-means-empty rule, UTF-8/UTF-16 conversion
 * that replaces ill-formed input, HRESULT exceptions with the per-thread error information that
 * carries their messages, failure injection, and com_ptr/implements reference counting,
 * QueryInterface and IInspectable answers. These tests use plain TEST with no fixture, so each
 * test that arms failures clears them itself at its end.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base.h"
#include "platform/testing/failures.h"

using namespace platform;

TEST(HString, NullIsEmptyAndCopiesShareTheBuffer) {
    hstring empty;
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(std::u16string_view(empty.c_str()), u"");

    hstring a(u"abc");
    hstring b = a;
    // Copying an hstring shares the same buffer instead of duplicating it, so both give the same
    // pointer.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b.view(), u"abc");
    hstring c(u"");
    // Building from empty text gives the null string, the same as a default-constructed hstring.
    EXPECT_EQ(c.get(), nullptr) << "an empty text is the null string";
}

TEST(Utf, IllFormedSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"plain", u"plain"},
        {"a\xC3\xA9z", u"a\u00E9z"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"x\xE2\x82", u"x\uFFFD"},                  // truncated three-byte sequence
        {"\xED\xA0\x80!", u"\uFFFD\uFFFD\uFFFD!"},  // encoded surrogate: each byte is a maximal subpart
        {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong
        {"\xFF", u"\uFFFD"},
    };
    // On a mismatch the input bytes are printed, so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(toUtf16(c.in), c.out) << c.in;
    // An unpaired UTF-16 surrogate is written out as the replacement character's three-byte UTF-8
    // form.
    EXPECT_EQ(toUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz") << "unpaired surrogate";
    EXPECT_EQ(toUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Utf, ConverterFunctionsReportLengthThenConvert) {
    const char text[] = "h\xC3\xA9";
    // A null output buffer asks only for the length: the three bytes of "h\xC3\xA9" make 2 UTF-16
    // units.
    int n = MultiByteToWideChar(CP_UTF8, 0, text, 3, nullptr, 0);
    ASSERT_EQ(n, 2);
    std::u16string out(n, u'\0');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 3, out.data(), n), 2);
    EXPECT_EQ(out, u"h\u00E9");
    // A buffer of 1 unit is smaller than the 2 needed, so the call returns 0 instead of a partial
    // result.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 3, out.data(), 1), 0) << "too small a buffer fails";
}

TEST(Errors, ToHresultRecordsThreadErrorInformation) {
    HRESULT code = S_OK;
    try {
        throw hresult_error(E_ACCESSDENIED, "no entry");
    } catch (...) {
        // to_hresult turns the caught exception into its code and stores its message as the
        // thread's error information.
        code = to_hresult();
    }
    EXPECT_EQ(code, E_ACCESSDENIED);
    try {
        // throw_hresult with the same code takes that stored message back into the new exception.
        throw_hresult(code);
        FAIL();
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), E_ACCESSDENIED);
        EXPECT_EQ(e.messageUtf8(), "no entry") << "the message travels through the error information";
    }
    // Taken once: the next throw has the system's message.
    try {
        // The stored information was used up by the previous throw, so this one carries the
        // system's message instead.
        throw_hresult(E_ACCESSDENIED);
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.messageUtf8(), "Access is denied.");
    }
}

TEST(Errors, ErrorInformationIsPerThread) {
    originateError(E_FAIL, u"here");
    bool otherHadNone = false;
    std::thread([&] {
        com_ptr<IRestrictedErrorInfo> info;
        // Error information stays on the thread that recorded it: another thread gets S_FALSE and
        // a null pointer.
        otherHadNone = GetRestrictedErrorInfo(info.put()) == S_FALSE && !info;
    }).join();
    EXPECT_TRUE(otherHadNone);
    com_ptr<IRestrictedErrorInfo> info;
    ASSERT_EQ(GetRestrictedErrorInfo(info.put()), S_OK);
    HSTRING d = nullptr;
    HRESULT c = S_OK;
    info->GetErrorDetails(&d, &c);
    EXPECT_EQ(hstring::attach(d).view(), u"here");
    EXPECT_EQ(c, E_FAIL);
}

TEST(Errors, ExceptionKindsMapToCodes) {
    auto code = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return to_hresult();
        }
        return S_OK;
    };
    // bad_alloc maps to E_OUTOFMEMORY, while other standard exceptions and non-exception throws
    // map to E_FAIL.
    EXPECT_EQ(code([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(code([] { throw std::runtime_error("x"); }), E_FAIL);
    EXPECT_EQ(code([] { throw hresult_wrong_thread(); }), RPC_E_WRONG_THREAD);
    EXPECT_EQ(code([] { throw 42; }), E_FAIL);
}

TEST(FailureInjection, ArmedCallFailsTheGivenNumberOfTimes) {
    // Armed for exactly one call: the first allocation fails and the second succeeds.
    // injectedFailureCount counts the failures that were actually injected.
    platform::testing::failCall("CoTaskMemAlloc", E_OUTOFMEMORY, 1);
    EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
    void* p = CoTaskMemAlloc(8);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
    EXPECT_EQ(platform::testing::injectedFailureCount("CoTaskMemAlloc"), 1);
    platform::testing::clearAllFailures();
}

namespace {
struct IThing : IInspectable {
    static constexpr GUID iid{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    virtual int value() = 0;
};
// Counts live instances through alive, so the test can see that the object is destroyed when its
// last reference goes.
struct Thing final : implements<Thing, IThing, IAgileObject> {
    explicit Thing(int* alive) : alive(alive) { ++*alive; }
    ~Thing() override { --*alive; }
    int value() override { return 7; }
    int* alive;
};
}  // namespace

TEST(ComPtr, QueryInterfaceAndLifetime) {
    int alive = 0;
    {
        com_ptr<IThing> thing = make_com<Thing>(&alive);
        EXPECT_EQ(alive, 1);
        auto unk = thing.as<IUnknown>();
        auto insp = thing.as<IInspectable>();
        auto agile = thing.as<IAgileObject>();
        // The IInspectable pointer is at the same address as the IThing pointer.
        EXPECT_EQ(static_cast<void*>(insp.get()), static_cast<void*>(thing.get()));
        EXPECT_FALSE(thing.try_as<IMarshal>());
        // try_as gives null for an interface the object lacks, while as throws
        // hresult_no_interface.
        EXPECT_THROW(thing.as<IMarshal>(), hresult_no_interface);
        EXPECT_EQ(agile.as<IThing>()->value(), 7);
    }
    EXPECT_EQ(alive, 0);
}

namespace {
struct IOtherThing : IInspectable {
    static constexpr GUID iid{0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};
};
// Provides runtimeClassName, which Thing lacks; the check below expects an empty class name for
// Thing.
struct NamedThing final : implements<NamedThing, IThing, IAgileObject, IOtherThing> {
    int value() override { return 1; }
    std::u16string_view runtimeClassName() const noexcept { return u"Tests.NamedThing"; }
};
}  // namespace

TEST(ComPtr, RuntimeObjectsAnswerInspectableWithTheirListedRuntimeInterfaces) {
    auto check = [](IInspectable* object, std::vector<GUID> expectedIids, std::u16string_view expectedName) {
        // count starts at 9 so the checks show that GetIids really overwrote it.
        ULONG count = 9;
        GUID* iids = nullptr;
        // The iid array is allocated for the caller, who frees it with CoTaskMemFree. The list
        // leaves out IAgileObject and keeps the declared order.
        ASSERT_EQ(object->GetIids(&count, &iids), S_OK);
        EXPECT_EQ(std::vector<GUID>(iids, iids + count), expectedIids);
        CoTaskMemFree(iids);
        hstring name;
        ASSERT_EQ(object->GetRuntimeClassName(name.put()), S_OK);
        EXPECT_EQ(name.view(), expectedName);
        TrustLevel level = FullTrust;
        ASSERT_EQ(object->GetTrustLevel(&level), S_OK);
        EXPECT_EQ(level, BaseTrust);
        // A null out pointer gives E_POINTER from each of the three IInspectable methods.
        EXPECT_EQ(object->GetIids(nullptr, &iids), E_POINTER);
        EXPECT_EQ(object->GetRuntimeClassName(nullptr), E_POINTER);
        EXPECT_EQ(object->GetTrustLevel(nullptr), E_POINTER);
    };
    int alive = 0;
    check(make_com<Thing>(&alive).as<IInspectable>().get(), {IThing::iid}, u"");
    // The agile marker is no runtime interface; a class name comes from the object.
    check(make_com<NamedThing>().as<IInspectable>().get(), {IThing::iid, IOtherThing::iid}, u"Tests.NamedThing");

    // With the allocation armed to fail, GetIids returns E_OUTOFMEMORY and resets count to 0 and
    // iids to null.
    platform::testing::failCall("CoTaskMemAlloc", E_OUTOFMEMORY, 1);
    ULONG count = 9;
    GUID* iids = nullptr;
    EXPECT_EQ(make_com<NamedThing>().as<IInspectable>()->GetIids(&count, &iids), E_OUTOFMEMORY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(iids, nullptr);
    platform::testing::clearAllFailures();
}

// The component as a library: its exports, its objects' interfaces and the
// bridge's delivery of page messages.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_test_support.h"
#include "platform/metadata.h"
#include "platform/testing/failures.h"

using namespace bridge_tests;
using namespace TavlinWebViewRuntimeComponent;
using platform::com_ptr;
using platform::hstring;

namespace {

// A non-null value put into out-pointers, to see that failures write null.
template <class T>
T* garbage() {
    // Any non-null address works here; it is never dereferenced, only compared with null after a
    // call that should have overwritten it.
    return reinterpret_cast<T*>(std::uintptr_t{0x1000});
}

class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(component().handle, nullptr) << dlerror();
        ASSERT_NE(component().getActivationFactory, nullptr);
        ASSERT_NE(component().canUnloadNow, nullptr);
        // A reference leaked by one test keeps component objects alive, and every later test would
        // then see S_FALSE here; the message points at the earlier test.
        ASSERT_EQ(component().canUnloadNow(), S_OK) << "an earlier test left component objects alive";
        SetRestrictedErrorInfo(nullptr);
        // Failures armed with failCall are cleared here and again in TearDown, so an injection set
        // up in one test cannot fire in another.
        platform::testing::clearAllFailures();
    }
    void TearDown() override {
        platform::testing::clearAllFailures();
        EXPECT_EQ(component().canUnloadNow(), S_OK) << "the test leaked component objects";
    }

    static const Component& component() { return Component::get(); }

    // Each call asks the export for a new factory; the result is checked with EXPECT, so a null
    // pointer is still returned and the caller's own asserts or calls then fail.
    static com_ptr<IActivationFactory> factory() {
        com_ptr<IActivationFactory> f;
        hstring name(JavaScriptBridgeClassName);
        EXPECT_EQ(component().getActivationFactory(name.get(), f.put()), S_OK);
        return f;
    }

    static com_ptr<IJavaScriptBridge> bridge() {
        com_ptr<IInspectable> instance;
        // The factory is a temporary released at the end of this expression, so the returned
        // bridge must keep the library loaded on its own.
        EXPECT_EQ(factory()->ActivateInstance(instance.put()), S_OK);
        return instance.as<IJavaScriptBridge>();
    }

    // The IUnknown pointer from QueryInterface is the object's identity; the reference taken here
    // is released when unknown goes out of scope, so the returned raw pointer is only good for
    // comparing while the caller still holds the object.
    static IUnknown* identity(IUnknown* object) {
        com_ptr<IUnknown> unknown;
        EXPECT_EQ(object->QueryInterface(IUnknown::iid, unknown.put_void()), S_OK);
        return unknown.get();
    }
};

// ---------------------------------------------------------------------------
// Activation factory export

TEST_F(ComponentTest, OnlyTheExactClassNameGivesAFactory) {
    const std::u16string name(JavaScriptBridgeClassName);
    std::u16string lower, upper, lastChanged = name, firstChanged = name;
    for (char16_t c : name) {
        // Adding or subtracting 32 converts between ASCII upper and lower case; the class name
        // literal contains only ASCII, so no other characters need mapping.
        lower += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        upper += (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    }
    // The name starts with 'T' and ends with 'e', so both replacements really change one
    // character, at each end of the string in turn.
    lastChanged.back() = u'f';
    firstChanged.front() = u't';
    struct Case {
        const char* what;
        std::optional<std::u16string> id;  // nullopt: the null string
        bool served;
    } cases[] = {
        {"exact", name, true},
        {"lower case", lower, false},
        {"upper case", upper, false},
        {"one more character", name + u"e", false},
        {"trailing blank", name + u" ", false},
        {"trailing NUL", name + std::u16string(1, u'\0'), false},
        {"one character less at the end", name.substr(0, name.size() - 1), false},
        {"one character less at the start", name.substr(1), false},
        {"different last character", lastChanged, false},
        {"different first character", firstChanged, false},
        {"namespace only", u"TavlinWebViewRuntimeComponent", false},
        {"class only", u"JavaScriptBridge", false},
        {"empty", u"", false},
        {"null", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A default hstring is the null HSTRING, which is how the "null" case reaches the export.
        hstring id = c.id ? hstring(*c.id) : hstring();
        IActivationFactory* out = garbage<IActivationFactory>();
        HRESULT result = component().getActivationFactory(id.get(), &out);
        std::optional<ErrorInfo> info = takeErrorInfo();
        if (c.served) {
            ASSERT_EQ(result, S_OK);
            ASSERT_NE(out, nullptr);
            // Release returns the remaining count, so 0 means the factory held exactly the one
            // reference handed out; releasing it here also keeps TearDown's unload check at S_OK.
            EXPECT_EQ(out->Release(), 0u) << "a new factory holds one reference, the caller's";
            continue;
        }
        EXPECT_EQ(result, CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
        ASSERT_TRUE(info.has_value()) << "no error information";
        EXPECT_EQ(info->code, CLASS_E_CLASSNOTAVAILABLE);
        // For the null case value_or yields an empty string, so a null name and an empty name must
        // both leave an empty message.
        EXPECT_EQ(info->message, c.id.value_or(u"")) << "the message is the requested ID, or nothing when empty";
    }
}

TEST_F(ComponentTest, EveryCallMakesANewFactoryCountedUntilReleased) {
    com_ptr<IActivationFactory> first = factory();
    com_ptr<IActivationFactory> second = factory();
    ASSERT_TRUE(first && second);
    // Different identities show that each call creates its own factory rather than returning a
    // shared one.
    EXPECT_NE(identity(first.get()), identity(second.get()));

    first = nullptr;
    // With one of the two factories still held, the library must report that it cannot unload;
    // S_OK is expected only once both are gone.
    EXPECT_EQ(component().canUnloadNow(), S_FALSE) << "the second factory still counts";
    second = nullptr;
    EXPECT_EQ(component().canUnloadNow(), S_OK);
}

TEST_F(ComponentTest, ABridgeOutlivingItsFactoryKeepsTheLibraryLoaded) {
    com_ptr<IJavaScriptBridge> b = bridge();  // its factory is gone already
    ASSERT_TRUE(b);
    // AddRef returns the new count, so 2 means the bridge held only the reference given to the
    // test; the Release that follows restores that single reference.
    EXPECT_EQ(b->AddRef(), 2u) << "a new bridge holds one reference, the caller's";
    b->Release();
    EXPECT_EQ(component().canUnloadNow(), S_FALSE);
    b = nullptr;
    EXPECT_EQ(component().canUnloadNow(), S_OK);
}

TEST_F(ComponentTest, ActivateInstanceGivesTheBridgesDefaultInterface) {
    com_ptr<IActivationFactory> f = factory();
    IInspectable* instance = garbage<IInspectable>();
    ASSERT_EQ(f->ActivateInstance(&instance), S_OK);
    com_ptr<IJavaScriptBridge> b;
    ASSERT_EQ(instance->QueryInterface(IJavaScriptBridge::iid, b.put_void()), S_OK);
    // The pointer ActivateInstance returned and the IJavaScriptBridge pointer are the same
    // address, so the activated object is handed out as its default interface.
    EXPECT_EQ(static_cast<IInspectable*>(b.get()), instance);
    // instance is a raw pointer filled by ActivateInstance, so its reference is released by hand;
    // otherwise TearDown would report a leak.
    instance->Release();
}

// ---------------------------------------------------------------------------
// Interfaces and IInspectable

TEST_F(ComponentTest, QueryInterfaceAnswersExactlyTheListedInterfaces) {
    constexpr GUID unrelated{0x12345678, 0x9ABC, 0x4DEF, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    struct Row {
        const char* name;
        GUID iid;
        HRESULT onBridge;
        HRESULT onFactory;
    } rows[] = {
        {"IUnknown", IUnknown::iid, S_OK, S_OK},
        {"IInspectable", IInspectable::iid, S_OK, S_OK},
        {"IJavaScriptBridge", IJavaScriptBridge::iid, S_OK, E_NOINTERFACE},
        {"IActivationFactory", IActivationFactory::iid, E_NOINTERFACE, S_OK},
        {"IAgileObject", IAgileObject::iid, S_OK, S_OK},
        {"IMarshal", IMarshal::iid, S_OK, S_OK},
        {"IWeakReferenceSource", IWeakReferenceSource::iid, S_OK, S_OK},
        {"IWeakReference", IWeakReference::iid, E_NOINTERFACE, E_NOINTERFACE},
        {"MessageEmittedDelegate", MessageEmittedDelegate::iid, E_NOINTERFACE, E_NOINTERFACE},
        {"IRestrictedErrorInfo", IRestrictedErrorInfo::iid, E_NOINTERFACE, E_NOINTERFACE},
        {"unrelated", unrelated, E_NOINTERFACE, E_NOINTERFACE},
    };
    com_ptr<IJavaScriptBridge> b = bridge();
    com_ptr<IActivationFactory> f = factory();
    struct Object {
        const char* name;
        IUnknown* object;
        // The pointer to member picks the column of rows that holds each object's expected result,
        // so one table serves both the bridge and the factory.
        HRESULT Row::*expected;
    } objects[] = {{"bridge", b.get(), &Row::onBridge}, {"factory", f.get(), &Row::onFactory}};

    for (const auto& o : objects) {
        IUnknown* self = identity(o.object);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(o.name) + " " + row.name);
            void* out = garbage<void>();
            HRESULT result = o.object->QueryInterface(row.iid, &out);
            EXPECT_EQ(result, row.*o.expected);
            // On failure the out-pointer must be overwritten with null, replacing the garbage
            // value set before the call.
            if (FAILED(result)) {
                EXPECT_EQ(out, nullptr);
                continue;
            }
            ASSERT_NE(out, nullptr);
            auto* answered = static_cast<IUnknown*>(out);
            // Whatever interface was asked for, its IUnknown must be the same pointer as the
            // object's own.
            EXPECT_EQ(identity(answered), self) << "every interface leads back to one identity";
            // Each successful QueryInterface added a reference, which is released here so the
            // counts return to what the test holds.
            answered->Release();
        }
    }
}

TEST_F(ComponentTest, MarshalerIsAggregatedAndFailsCleanlyWhenItCannotBeMade) {
    com_ptr<IJavaScriptBridge> b = bridge();

    // The injected failure makes this IMarshal request fail with E_OUTOFMEMORY and a null
    // out-pointer; the request that follows is expected to create the marshaler normally.
    platform::testing::failCall("CoCreateFreeThreadedMarshaler", E_OUTOFMEMORY);
    void* out = garbage<void>();
    EXPECT_EQ(b->QueryInterface(IMarshal::iid, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);

    com_ptr<IMarshal> marshal;
    ASSERT_EQ(b->QueryInterface(IMarshal::iid, marshal.put_void()), S_OK) << "a later request makes it";
    com_ptr<IJavaScriptBridge> back;
    ASSERT_EQ(marshal->QueryInterface(IJavaScriptBridge::iid, back.put_void()), S_OK);
    // Asking the marshaler for IJavaScriptBridge gives back the bridge's own pointer, so the
    // marshaler is aggregated with the bridge as its outer object.
    EXPECT_EQ(back.get(), b.get());
    b = nullptr;
    back = nullptr;
    // With both bridge pointers dropped, the IMarshal reference still keeps the bridge alive until
    // marshal is released at the end of the test.
    EXPECT_EQ(component().canUnloadNow(), S_FALSE) << "the marshaler's interface counts for the bridge";
}

TEST_F(ComponentTest, InspectableMethodsOnBridgeAndFactory) {
    com_ptr<IJavaScriptBridge> b = bridge();
    com_ptr<IActivationFactory> f = factory();
    struct Object {
        const char* name;
        IInspectable* object;
        GUID defaultInterface;
    } objects[] = {{"bridge", b.get(), IJavaScriptBridge::iid}, {"factory", f.get(), IActivationFactory::iid}};

    for (const auto& o : objects) {
        SCOPED_TRACE(o.name);
        // count and iids start with non-zero and non-null values, so the test can see that GetIids
        // overwrites both, on success and on failure alike.
        ULONG count = 7;
        GUID* iids = nullptr;
        ASSERT_EQ(o.object->GetIids(&count, &iids), S_OK);
        // Each object lists exactly one interface, its default one: IJavaScriptBridge for the
        // bridge and IActivationFactory for the factory.
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(iids[0], o.defaultInterface);
        // GetIids passes ownership of the array to the caller, who frees it with CoTaskMemFree.
        CoTaskMemFree(iids);

        platform::testing::failCall("CoTaskMemAlloc", E_OUTOFMEMORY);
        count = 7;
        iids = garbage<GUID>();
        // With the allocation failing, GetIids must return E_OUTOFMEMORY and reset the outputs to
        // a count of zero and a null array.
        EXPECT_EQ(o.object->GetIids(&count, &iids), E_OUTOFMEMORY);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(iids, nullptr);

        hstring name;
        ASSERT_EQ(o.object->GetRuntimeClassName(name.put()), S_OK);
        // The factory reports the same runtime class name as the bridge it creates.
        EXPECT_EQ(name.view(), u"TavlinWebViewRuntimeComponent.JavaScriptBridge");

        // Starting from FullTrust means the BaseTrust expectation can only hold if the call wrote
        // the value.
        TrustLevel level = FullTrust;
        ASSERT_EQ(o.object->GetTrustLevel(&level), S_OK);
        EXPECT_EQ(level, BaseTrust);
    }
}

TEST_F(ComponentTest, WeakReferenceResolvesWhileTheObjectLivesAndCountsItself) {
    com_ptr<IJavaScriptBridge> b = bridge();
    com_ptr<IWeakReference> weak;
    {
        com_ptr<IWeakReferenceSource> source = b.as<IWeakReferenceSource>();
        ASSERT_EQ(source->GetWeakReference(weak.put()), S_OK);
        com_ptr<IWeakReference> again;
        ASSERT_EQ(source->GetWeakReference(again.put()), S_OK);
        // Both calls return the same weak-reference object, so repeated requests share one block.
        EXPECT_EQ(again.get(), weak.get()) << "one block per object";
    }
    // The first weak reference moves the strong count into the block; a count of 2 after AddRef
    // shows it still holds only the test's reference.
    EXPECT_EQ(b->AddRef(), 2u) << "the strong count moved into the block intact";
    b->Release();

    com_ptr<IJavaScriptBridge> resolved;
    // Resolve fills an IInspectable**, so the IJavaScriptBridge slot is reinterpreted; asking for
    // IJavaScriptBridge::iid is what makes the stored pointer a bridge pointer.
    ASSERT_EQ(weak->Resolve(IJavaScriptBridge::iid, reinterpret_cast<IInspectable**>(resolved.put())), S_OK);
    EXPECT_EQ(resolved.get(), b.get());
    resolved = nullptr;

    b = nullptr;
    // The weak reference keeps its block alive after the bridge has been destroyed, and the block
    // counts as a live object of the component.
    EXPECT_EQ(component().canUnloadNow(), S_FALSE) << "the weak-reference block is a live object of the component";
    IInspectable* gone = garbage<IInspectable>();
    EXPECT_EQ(weak->Resolve(IJavaScriptBridge::iid, &gone), S_OK);
    // Resolving after the object has died still succeeds, but writes null over the garbage value.
    EXPECT_EQ(gone, nullptr);
    weak = nullptr;
    EXPECT_EQ(component().canUnloadNow(), S_OK);
}

// Reference counting from many threads while the first weak reference moves the
// count into its block; a lost or doubled count shows as a leak or a crash.
TEST_F(ComponentTest, ReferencesAndWeakReferencesFromManyThreads) {
    constexpr int threadCount = 6;
    constexpr int rounds = 2000;
    com_ptr<IJavaScriptBridge> b = bridge();
    com_ptr<IActivationFactory> f = factory();
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // Odd threads use the bridge and even threads the factory, so each object is driven by
        // three threads at once.
        IInspectable* object = t % 2 ? static_cast<IInspectable*>(b.get()) : f.get();
        threads.emplace_back([&start, object] {
            // The latch releases all threads together, so their reference changes overlap with the
            // first GetWeakReference that moves the count.
            start.arrive_and_wait();
            for (int i = 0; i < rounds; ++i) {
                com_ptr<IInspectable> strong;
                ASSERT_EQ(object->QueryInterface(IInspectable::iid, strong.put_void()), S_OK);
                // Every 50th round, 40 times per thread, also takes and resolves a weak reference,
                // so weak requests race with plain count changes while the count lives in the
                // block.
                if (i % 50 == 0) {
                    com_ptr<IWeakReference> weak;
                    ASSERT_EQ(strong.as<IWeakReferenceSource>()->GetWeakReference(weak.put()), S_OK);
                    com_ptr<IInspectable> resolved;
                    ASSERT_EQ(weak->Resolve(IInspectable::iid, resolved.put()), S_OK);
                    // Resolving for IInspectable gives back the same pointer the thread started
                    // from.
                    ASSERT_EQ(resolved.get(), object);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // After all threads have joined, each object must be back to the single reference the test
    // holds.
    EXPECT_EQ(b->AddRef(), 2u);
    b->Release();
    EXPECT_EQ(f->AddRef(), 2u);
    f->Release();
}

// ---------------------------------------------------------------------------
// Delegate and messages

TEST_F(ComponentTest, PostMessageWithoutADelegateDropsTheMessage) {
    com_ptr<IJavaScriptBridge> b = bridge();
    // With no delegate set, PostMessage still succeeds and the message is discarded.
    EXPECT_EQ(b->PostMessage(hstring(u"nobody listens").get()), S_OK);

    auto d = makeRecordingDelegate();
    ASSERT_EQ(b->SetMessageEmittedDelegate(d.get()), S_OK);
    ASSERT_EQ(b->SetMessageEmittedDelegate(nullptr), S_OK);
    // A count of 1 means only the test's com_ptr still holds the delegate after it was cleared
    // with null.
    EXPECT_EQ(d->refCount(), 1u) << "clearing releases the delegate";
    EXPECT_EQ(b->PostMessage(hstring(u"still nobody").get()), S_OK);
    EXPECT_TRUE(d->messages.empty());
    EXPECT_FALSE(takeErrorInfo().has_value()) << "a dropped message reports nothing";
}

TEST_F(ComponentTest, ASecondDelegateReplacesTheFirstAndTheBridgeReleasesIt) {
    com_ptr<IJavaScriptBridge> b = bridge();
    auto first = makeRecordingDelegate();
    auto second = makeRecordingDelegate();
    ASSERT_EQ(b->SetMessageEmittedDelegate(first.get()), S_OK);
    // The bridge takes its own reference when the delegate is set; replacing the delegate must
    // release exactly that reference.
    EXPECT_EQ(first->refCount(), 2u) << "the bridge holds a reference";
    ASSERT_EQ(b->SetMessageEmittedDelegate(second.get()), S_OK);
    EXPECT_EQ(first->refCount(), 1u);

    ASSERT_EQ(b->PostMessage(hstring(u"to the second").get()), S_OK);
    EXPECT_TRUE(first->messages.empty());
    EXPECT_EQ(second->messages, std::vector<std::u16string>{u"to the second"});

    b = nullptr;
    // Destroying the bridge drops its reference to whichever delegate it holds at that moment.
    EXPECT_EQ(second->refCount(), 1u) << "the bridge's end releases its delegate";
}

TEST_F(ComponentTest, DelegateReceivesTheTextUnchanged) {
    // The explicit length keeps the NUL inside the string; constructing from the pointer alone
    // would stop at it.
    const std::u16string withNul(u"a\0b", 3);
    struct Case {
        const char* what;
        std::optional<std::u16string> text;  // nullopt: the null string
        std::u16string received;
    } cases[] = {
        {"plain", u"{\"type\":\"tavlin.webview.titleChanged\"}", u"{\"type\":\"tavlin.webview.titleChanged\"}"},
        {"non-ASCII and a surrogate pair", u"caf\u00E9 \U0001F600", u"caf\u00E9 \U0001F600"},
        {"embedded NUL", withNul, withNul},
        {"empty", u"", u""},
        {"null", std::nullopt, u""},
    };
    com_ptr<IJavaScriptBridge> b = bridge();
    auto d = makeRecordingDelegate();
    ASSERT_EQ(b->SetMessageEmittedDelegate(d.get()), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        d->messages.clear();
        // A null HSTRING reaches the delegate as an empty string, the same as the empty case.
        hstring text = c.text ? hstring(*c.text) : hstring();
        ASSERT_EQ(b->PostMessage(text.get()), S_OK);
        EXPECT_EQ(d->messages, std::vector<std::u16string>{c.received});
    }
}

TEST_F(ComponentTest, DelegateRunsOnThePostingThread) {
    com_ptr<IJavaScriptBridge> b = bridge();
    auto d = makeRecordingDelegate();
    ASSERT_EQ(b->SetMessageEmittedDelegate(d.get()), S_OK);
    std::thread::id poster;
    HRESULT result = E_FAIL;
    std::thread page([&] {
        poster = std::this_thread::get_id();
        // Both writes happen before join returns, so reading poster and result on the main thread
        // afterwards is ordered.
        result = b->PostMessage(hstring(u"from the page").get());
    });
    page.join();
    EXPECT_EQ(result, S_OK);
    ASSERT_EQ(d->threads.size(), 1u);
    // The delegate runs synchronously, inside PostMessage, on the thread that posted.
    EXPECT_EQ(d->threads[0], poster);
}

TEST_F(ComponentTest, DelegateResultsAndErrorInformation) {
    struct Case {
        const char* what;
        HRESULT delegateResult;
        std::optional<ErrorInfo> delegateLeaves;
        HRESULT posted;
        std::optional<ErrorInfo> threadHasAfter;
    } cases[] = {
        {"S_OK", S_OK, std::nullopt, S_OK, std::nullopt},
        {"other success code", S_FALSE, std::nullopt, S_OK, std::nullopt},
        {"failure without error information", E_FAIL, std::nullopt, E_FAIL, ErrorInfo{E_FAIL, u""}},
        {"failure with its error information", E_FAIL, ErrorInfo{E_FAIL, u"handler broke"}, E_FAIL,
         ErrorInfo{E_FAIL, u"handler broke"}},
        {"out of memory with its error information", E_OUTOFMEMORY, ErrorInfo{E_OUTOFMEMORY, u"full"},
         E_OUTOFMEMORY, ErrorInfo{E_OUTOFMEMORY, u"full"}},
        // Error information for another code does not describe this failure.
        {"failure with stale error information", E_ACCESSDENIED, ErrorInfo{E_FAIL, u"older"}, E_ACCESSDENIED,
         ErrorInfo{E_ACCESSDENIED, u""}},
    };
    com_ptr<IJavaScriptBridge> b = bridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no error information on the thread and a fresh delegate; setting
        // the new delegate releases the previous case's delegate.
        SetRestrictedErrorInfo(nullptr);
        auto d = makeRecordingDelegate();
        d->result = c.delegateResult;
        d->leftError = c.delegateLeaves;
        ASSERT_EQ(b->SetMessageEmittedDelegate(d.get()), S_OK);

        // Success codes other than S_OK come back as S_OK, while failure codes pass through
        // unchanged.
        EXPECT_EQ(b->PostMessage(hstring(u"message").get()), c.posted);
        EXPECT_EQ(d->messages.size(), 1u);
        std::optional<ErrorInfo> info = takeErrorInfo();
        // After a failure the thread must carry error information for the returned code; the
        // delegate's message survives only when its code matches that result, and the message is
        // otherwise empty.
        ASSERT_EQ(info.has_value(), c.threadHasAfter.has_value());
        if (info) {
            EXPECT_EQ(info->code, c.threadHasAfter->code);
            EXPECT_EQ(info->message, c.threadHasAfter->message);
        }
    }
    // Releases the last case's delegate while the bridge is still alive.
    ASSERT_EQ(b->SetMessageEmittedDelegate(nullptr), S_OK);
}

TEST_F(ComponentTest, DelegateMadeFromAFunctionReportsItsExceptionThroughPostMessage) {
    com_ptr<IJavaScriptBridge> b = bridge();
    std::vector<std::u16string> seen;
    auto d = makeMessageEmittedDelegate([&](const hstring& message) {
        seen.emplace_back(message.view());
        // hresult_error carries both a code and a message back to the caller of PostMessage.
        if (message == std::u16string_view(u"bad")) throw platform::hresult_error(E_ACCESSDENIED, "refused");
    });
    ASSERT_EQ(b->SetMessageEmittedDelegate(d.get()), S_OK);

    EXPECT_EQ(b->PostMessage(hstring(u"good").get()), S_OK);
    // The thrown code becomes PostMessage's result, and the exception's text becomes the message
    // in the thread's error information.
    EXPECT_EQ(b->PostMessage(hstring(u"bad").get()), E_ACCESSDENIED);
    std::optional<ErrorInfo> info = takeErrorInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->code, E_ACCESSDENIED);
    EXPECT_EQ(info->message, u"refused");
    // The delegate stays set after it throws, and it records each message before deciding whether
    // to throw.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"good", u"bad"}));
}

// The delegate's body may clear the bridge's delegate, as an instance that is
// being destroyed does; the call in progress must not lose its delegate.
TEST_F(ComponentTest, DelegateClearingItselfDuringItsCallStaysAliveUntilItReturns) {
    com_ptr<IJavaScriptBridge> b = bridge();
    auto received = std::make_shared<std::vector<std::u16string>>();
    IJavaScriptBridge* raw = b.get();
    // The lambda captures a raw bridge pointer rather than a com_ptr, so the delegate does not
    // keep its own bridge alive through a reference cycle.
    ASSERT_EQ(b->SetMessageEmittedDelegate(makeMessageEmittedDelegate([raw, received](const hstring& message) {
                                               raw->SetMessageEmittedDelegate(nullptr);
                                               received->emplace_back(message.view());  // our own captures
                                           }).get()),
              S_OK);
    // The count covers the test's pointer plus the lambda's copy; the com_ptr returned by
    // makeMessageEmittedDelegate was a temporary already destroyed, so only the bridge keeps the
    // delegate.
    EXPECT_EQ(received.use_count(), 2) << "the bridge holds the only reference to the delegate";

    EXPECT_EQ(b->PostMessage(hstring(u"last").get()), S_OK);
    // Clearing the delegate inside its own call must not destroy it mid-call; it is released once
    // Invoke returns, which also drops the lambda's copy.
    EXPECT_EQ(received.use_count(), 1) << "the delegate is gone once its call returned";
    // Once the delegate is cleared, the next message goes to nobody and is dropped, yet
    // PostMessage still succeeds.
    EXPECT_EQ(b->PostMessage(hstring(u"after").get()), S_OK);
    EXPECT_EQ(*received, std::vector<std::u16string>{u"last"});
}

TEST_F(ComponentTest, MessagesPostedFromManyThreadsAllArrive) {
    constexpr int threadCount = 4;
    constexpr int perThread = 500;
    com_ptr<IJavaScriptBridge> b = bridge();
    std::atomic<int> arrived{0};
    ASSERT_EQ(b->SetMessageEmittedDelegate(
                  makeMessageEmittedDelegate([&](const hstring& m) { arrived.fetch_add(int(m.size())); }).get()),
              S_OK);
    std::latch start(threadCount);
    std::vector<std::thread> pages;
    for (int t = 0; t < threadCount; ++t)
        pages.emplace_back([&] {
            // Each thread builds its own hstring, so the bridge and the counter are the only
            // things the threads share.
            hstring one(u"x");
            start.arrive_and_wait();
            for (int i = 0; i < perThread; ++i) ASSERT_EQ(b->PostMessage(one.get()), S_OK);
        });
    for (auto& p : pages) p.join();
    // 4 threads times 500 posts each means 2000 deliveries are expected.
    EXPECT_EQ(arrived.load(), threadCount * perThread);
}

// ---------------------------------------------------------------------------
// Metadata for the web

// A web view calls the methods registered for the object's default interface; once
// the library is loaded, page script reaches PostMessage as postMessage, and nothing else.
TEST_F(ComponentTest, PageScriptReachesPostMessageOnly) {
    namespace metadata = platform::metadata;
    com_ptr<IJavaScriptBridge> b = bridge();
    auto d = makeRecordingDelegate();
    ASSERT_EQ(b->SetMessageEmittedDelegate(d.get()), S_OK);

    // The default interface named by the metadata decides which methods page script can reach.
    GUID defaultInterface = metadata::defaultInterface(b.get());
    ASSERT_EQ(defaultInterface, IJavaScriptBridge::iid);
    auto methods = metadata::webMethods(defaultInterface);
    // Exactly one method is projected, so no other method of the bridge can be called from script.
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].projectedName, "postMessage");

    EXPECT_EQ(metadata::invokeWebMethod(b.get(), defaultInterface, "postMessage", hstring(u"from script").get()),
              S_OK);
    EXPECT_EQ(d->messages, std::vector<std::u16string>{u"from script"});

    d->result = E_FAIL;
    // A null argument reaches the delegate as an empty string, and the delegate's failure comes
    // back unchanged from the script call.
    EXPECT_EQ(metadata::invokeWebMethod(b.get(), defaultInterface, "postMessage", nullptr), E_FAIL);
    EXPECT_EQ(d->messages.back(), u"");
}

}  // namespace

// The component's metadata header: interface IDs derived from type names, and the
// delegate helper the plug-in builds its delegate with.
#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "bridge_test_support.h"

using namespace bridge_tests;
using namespace TavlinWebViewRuntimeComponent;

namespace {

// Reference derivation with GLib's SHA-1, following the UUID layout step by step.
GUID referenceUuid5(const GUID& nameSpace, const std::string& name) {
    // The namespace is laid out in big-endian order: Data1, Data2 and Data3 most significant byte
    // first, then Data4 as stored.
    std::array<guint8, 16> ns{};
    for (int i = 0; i < 4; ++i) ns[i] = guint8(nameSpace.Data1 >> (24 - 8 * i));
    ns[4] = guint8(nameSpace.Data2 >> 8);
    ns[5] = guint8(nameSpace.Data2);
    ns[6] = guint8(nameSpace.Data3 >> 8);
    ns[7] = guint8(nameSpace.Data3);
    for (int i = 0; i < 8; ++i) ns[8 + i] = nameSpace.Data4[i];

    GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, ns.data(), ns.size());
    // The hash covers the 16 namespace bytes followed by the name's bytes exactly as stored, with
    // no terminator.
    g_checksum_update(sha1, reinterpret_cast<const guchar*>(name.data()), gssize(name.size()));
    guint8 d[20];
    gsize length = sizeof d;
    g_checksum_get_digest(sha1, d, &length);
    g_checksum_free(sha1);

    // Only the first 16 of the 20 digest bytes are used; the top nibble of byte 6 becomes version
    // 5, and the top two bits of byte 8 become the variant bits 10.
    d[6] = guint8((d[6] & 0x0F) | 0x50);
    d[8] = guint8((d[8] & 0x3F) | 0x80);
    GUID id{};
    // The fields are reassembled in the same big-endian order used to split the namespace.
    id.Data1 = (guint32(d[0]) << 24) | (guint32(d[1]) << 16) | (guint32(d[2]) << 8) | d[3];
    id.Data2 = guint16((d[4] << 8) | d[5]);
    id.Data3 = guint16((d[6] << 8) | d[7]);
    for (int i = 0; i < 8; ++i) id.Data4[i] = d[8 + i];
    return id;
}

// Compile-time constants, not computed at start-up.
constexpr GUID bridgeIid = IJavaScriptBridge::iid;
// Both IIDs initialize constexpr variables, so an interface ID that could only be derived at run
// time would fail to compile.
constexpr GUID delegateIid = MessageEmittedDelegate::iid;

TEST(InterfaceIds, NameBasedUuidMatchesAPublishedExample) {
    constexpr GUID dns{0x6BA7B810, 0x9DAD, 0x11D1, {0x80, 0xB4, 0x00, 0xC0, 0x4F, 0xD4, 0x30, 0xC8}};
    constexpr GUID expected{0x886313E1, 0x3B8A, 0x5372, {0x9B, 0x90, 0x0C, 0x9A, 0xEE, 0x19, 0x9E, 0x5D}};
    // static_assert evaluates nameBasedUuid during compilation, which also shows that it can be
    // used in constant expressions.
    static_assert(metadata::nameBasedUuid(dns, "python.org") == expected);
}

TEST(InterfaceIds, NameBasedUuidAgreesWithSha1AcrossBlockBoundaries) {
    // Namespace (16 bytes) plus name: totals of 16, 55, 56, 63, 64, 119 and 120 bytes
    // put the padding at every edge of a 64-byte block.
    for (std::size_t nameLength : {0, 39, 40, 47, 48, 103, 104}) {
        std::string name(nameLength, 'n');
        // The names cycle through the lowercase letters, so neighbouring bytes differ and a
        // misplaced byte would change the hash.
        for (std::size_t i = 0; i < nameLength; ++i) name[i] = char('a' + i % 26);
        // SHA-1 pads each message with a 0x80 byte and an 8-byte length, so totals of 55 and 56
        // bytes decide whether the padding still fits in the last block.
        EXPECT_EQ(metadata::nameBasedUuid(metadata::interfaceIdNamespace, name),
                  referenceUuid5(metadata::interfaceIdNamespace, name))
            << nameLength;
    }
}

TEST(InterfaceIds, DerivedFromTheFullTypeNamesAsVersion5) {
    struct Row {
        GUID iid;
        const char* fullName;
    } rows[] = {
        {bridgeIid, "TavlinWebViewRuntimeComponent.IJavaScriptBridge"},
        {delegateIid, "TavlinWebViewRuntimeComponent.MessageEmittedDelegate"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fullName);
        EXPECT_EQ(row.iid, referenceUuid5(metadata::interfaceIdNamespace, row.fullName));
        // The version sits in the top four bits of Data3 and the variant in the top two bits of
        // Data4[0].
        EXPECT_EQ(row.iid.Data3 >> 12, 5) << "version";
        EXPECT_EQ(row.iid.Data4[0] & 0xC0, 0x80) << "variant";
    }
    EXPECT_NE(bridgeIid, delegateIid);
    // The derived IDs must not collide with any of the platform interfaces that the component's
    // objects answer.
    for (const GUID& known : {IUnknown::iid, IInspectable::iid, IActivationFactory::iid, IAgileObject::iid,
                              IMarshal::iid, IWeakReferenceSource::iid, IWeakReference::iid}) {
        EXPECT_NE(bridgeIid, known);
        EXPECT_NE(delegateIid, known);
    }
}

TEST(DelegateHelper, InvokeCallsTheFunctionAndTurnsExceptionsIntoResults) {
    std::u16string received;
    auto ok = makeMessageEmittedDelegate([&](const platform::hstring& m) { received = m.view(); });
    EXPECT_EQ(ok->Invoke(platform::hstring(u"hello").get()), S_OK);
    EXPECT_EQ(received, u"hello");
    // A null HSTRING reaches the function as an empty hstring.
    EXPECT_EQ(ok->Invoke(nullptr), S_OK);
    EXPECT_EQ(received, u"");

    struct Case {
        const char* what;
        std::function<void()> body;
        HRESULT result;
        std::u16string message;
    } cases[] = {
        {"platform error", [] { throw platform::hresult_error(E_ACCESSDENIED, "no entry"); }, E_ACCESSDENIED,
         u"no entry"},
        {"standard exception", [] { throw std::runtime_error("broken"); }, E_FAIL, u"broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first, so the error information read after each case can only have come from
        // that case's Invoke.
        SetRestrictedErrorInfo(nullptr);
        auto failing = makeMessageEmittedDelegate([&](const platform::hstring&) { c.body(); });
        // Invoke catches the body's exception and returns a code: an hresult_error keeps its own
        // code, and a standard exception becomes E_FAIL with what() as the message.
        EXPECT_EQ(failing->Invoke(nullptr), c.result);
        auto info = takeErrorInfo();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->code, c.result);
        EXPECT_EQ(info->message, c.message);
    }
}

TEST(DelegateHelper, AnswersItsInterfacesAsAnAgileDelegate) {
    auto d = makeMessageEmittedDelegate([](const platform::hstring&) {});
    struct Row {
        const char* name;
        GUID iid;
        HRESULT expected;
    } rows[] = {
        {"IUnknown", IUnknown::iid, S_OK},
        {"MessageEmittedDelegate", MessageEmittedDelegate::iid, S_OK},
        {"IAgileObject", IAgileObject::iid, S_OK},
        {"IInspectable", IInspectable::iid, E_NOINTERFACE},
        {"IJavaScriptBridge", IJavaScriptBridge::iid, E_NOINTERFACE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::com_ptr<IUnknown> answered;
        // answered is filled only on S_OK, so whether it is null must match the result; the
        // delegate answers IAgileObject but not IInspectable.
        EXPECT_EQ(d->QueryInterface(row.iid, answered.put_void()), row.expected);
        EXPECT_EQ(bool(answered), row.expected == S_OK);
    }
}

}  // namespace

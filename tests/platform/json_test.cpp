/*
 * Tests the JSON object, array and value types: parsing text into typed values, the getters' error
 * codes, the map operations and the text Stringify writes. Parse raises an hresult_error carrying
 * WEB_E_INVALID_JSON_STRING on bad text, while TryParse returns false and clears its out pointer.
 * Getters raise E_ILLEGAL_METHOD_CALL for a value of another type and WEB_E_JSON_VALUE_NOT_FOUND
 * for a missing name unless given a default. Objects keep names in insertion order, and numbers
 * are written in their shortest form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/data/json.h"

using namespace Windows::Data::Json;
using platform::hstring;
using platform::toUtf8;

namespace {

// Returns S_OK when f completes, or the code of the hresult_error it throws; any other exception
// escapes and fails the test.
HRESULT errorOf(const std::function<void()>& f) {
    try {
        f();
        return S_OK;
    } catch (const platform::hresult_error& e) {
        return e.code();
    }
}

std::string text(const hstring& s) { return toUtf8(s.view()); }

}  // namespace

TEST(Json, ParsesACookieObjectWithTypedGetters) {
    auto cookie = JsonObject::Parse(
        uR"( {"Name":"id","Value":"a\"b\\c\u00e9\ud83d\ude00","Domain":".example.test","Path":"/",
              "ExpirationDate":1700000000.9,"HttpOnly":true,"Secure":false,"Extra":[1,{"x":null}]} )");
    EXPECT_EQ(cookie->ValueType(), JsonValueType::Object);
    EXPECT_EQ(cookie->Size(), 8u);
    EXPECT_EQ(cookie->GetNamedString(u"Name").view(), u"id");
    EXPECT_EQ(cookie->GetNamedString(u"Value").view(), u"a\"b\\c\u00E9\U0001F600");
    // An exact comparison: parsing must round to the same double the literal gives.
    EXPECT_EQ(cookie->GetNamedNumber(u"ExpirationDate"), 1700000000.9);
    EXPECT_TRUE(cookie->GetNamedBoolean(u"HttpOnly"));
    EXPECT_FALSE(cookie->GetNamedBoolean(u"Secure"));
    auto extra = cookie->GetNamedArray(u"Extra");
    ASSERT_EQ(extra->Size(), 2u);
    EXPECT_EQ(extra->GetNumberAt(0), 1.0);
    EXPECT_EQ(extra->GetObjectAt(1)->GetNamedValue(u"x")->ValueType(), JsonValueType::Null);
    EXPECT_TRUE(cookie->HasKey(u"Path"));
    EXPECT_FALSE(cookie->HasKey(u"path")) << "names are case-sensitive";
}

TEST(Json, BadTextIsAnInvalidJsonString) {
    // Each entry is either malformed (trailing comma, single quotes, bare name, leading zero, an
    // exponent beyond double range, a bad escape, a comment, trailing text) or valid JSON whose
    // top level is not an object.
    const std::u16string_view texts[] = {
        u"", u"   ", u"{", u"{\"a\":}", u"{'a':1}", u"{\"a\":1,}", u"{\"a\":1} x", u"{a:1}",
        u"{\"a\":01}", u"{\"a\":1e400}", u"{\"a\":\"\\x\"}", u"{\"a\":tru}", u"/* c */ {}",
        u"[1]", u"\"text\"", u"12", u"null",  // valid JSON, but not an object
    };
    for (auto t : texts) {
        SCOPED_TRACE(toUtf8(t));
        EXPECT_EQ(errorOf([&] { JsonObject::Parse(hstring(t)); }), WEB_E_INVALID_JSON_STRING);
        // result starts non-null so the check below proves a failed TryParse resets it.
        std::shared_ptr<JsonObject> result = std::make_shared<JsonObject>();
        EXPECT_FALSE(JsonObject::TryParse(hstring(t), result));
        EXPECT_FALSE(result);
    }
    // JsonArray::Parse likewise requires its own type at the top level.
    EXPECT_EQ(errorOf([] { JsonArray::Parse(u"{}"); }), WEB_E_INVALID_JSON_STRING);
}

TEST(Json, NestingIsLimited) {
    auto nested = [](int depth) {
        std::u16string s(depth, u'[');
        s += std::u16string(depth, u']');
        return hstring(s);
    };
    std::shared_ptr<JsonValue> value;
    // 1000 nested arrays are accepted and 1001 refused. Stringify writes no spaces, so depth 1000
    // gives 1000 '[' plus 1000 ']', 2000 characters.
    ASSERT_TRUE(JsonValue::TryParse(nested(1000), value));
    EXPECT_EQ(value->Stringify().size(), 2000u);
    EXPECT_FALSE(JsonValue::TryParse(nested(1001), value));
    // Far past the limit the depth check must refuse the text before recursion can exhaust the
    // stack.
    EXPECT_FALSE(JsonValue::TryParse(nested(200000), value)) << "refused, not a stack overflow";
}

TEST(Json, GettersRaiseForMissingNamesAndOtherTypes) {
    auto object = JsonObject::Parse(u"{\"s\":\"1\",\"n\":1,\"b\":true,\"z\":null,\"o\":{},\"a\":[]}");
    struct Case {
        const char* what;
        std::function<void()> call;
        HRESULT code;
    } cases[] = {
        {"number as string", [&] { object->GetNamedString(u"n"); }, E_ILLEGAL_METHOD_CALL},
        {"string as number", [&] { object->GetNamedNumber(u"s"); }, E_ILLEGAL_METHOD_CALL},
        {"string as boolean", [&] { object->GetNamedBoolean(u"s"); }, E_ILLEGAL_METHOD_CALL},
        {"null as string", [&] { object->GetNamedString(u"z"); }, E_ILLEGAL_METHOD_CALL},
        {"array as object", [&] { object->GetNamedObject(u"a"); }, E_ILLEGAL_METHOD_CALL},
        {"object as array", [&] { object->GetNamedArray(u"o"); }, E_ILLEGAL_METHOD_CALL},
        {"missing string", [&] { object->GetNamedString(u"missing"); }, WEB_E_JSON_VALUE_NOT_FOUND},
        {"missing number", [&] { object->GetNamedNumber(u"missing"); }, WEB_E_JSON_VALUE_NOT_FOUND},
        {"missing boolean", [&] { object->GetNamedBoolean(u"missing"); }, WEB_E_JSON_VALUE_NOT_FOUND},
        {"missing lookup", [&] { object->Lookup(u"missing"); }, WEB_E_JSON_VALUE_NOT_FOUND},
        {"wrong type with default", [&] { object->GetNamedString(u"n", u"d"); }, E_ILLEGAL_METHOD_CALL},
        {"array index past the end", [&] { object->GetNamedArray(u"a")->GetAt(0); }, E_BOUNDS},
        {"null member", [&] { object->SetNamedValue(u"x", nullptr); }, E_INVALIDARG},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.code) << c.what;

    // A default applies only to a missing name; a present name of another type still raises, as
    // the "wrong type with default" case shows.
    EXPECT_EQ(object->GetNamedString(u"missing", u"fallback").view(), u"fallback");
    EXPECT_EQ(object->GetNamedNumber(u"missing", 2.5), 2.5);
    EXPECT_TRUE(object->GetNamedBoolean(u"missing", true));
}

TEST(Json, StringifyKeepsInsertionOrderAndRoundTrips) {
    auto items = std::make_shared<JsonArray>();
    auto cookie = std::make_shared<JsonObject>();
    items->Append(cookie);  // held by reference: later changes show in the list
    cookie->SetNamedValue(u"Name", JsonValue::CreateStringValue(u"id"));
    cookie->SetNamedValue(u"Value", JsonValue::CreateStringValue(u"q\"\\\n\u00E9"));
    cookie->SetNamedValue(u"ExpirationDate", JsonValue::CreateNumberValue(-1));
    cookie->SetNamedValue(u"HttpOnly", JsonValue::CreateBooleanValue(false));
    cookie->SetNamedValue(u"Name", JsonValue::CreateStringValue(u"id2"));  // replaced in place
    auto list = std::make_shared<JsonObject>();
    list->SetNamedValue(u"Items", items);
    list->SetNamedValue(u"Nothing", JsonValue::CreateNullValue());

    std::string expected =
        R"({"Items":[{"Name":"id2","Value":"q\"\\\n)" "\xC3\xA9"
        R"(","ExpirationDate":-1,"HttpOnly":false}],"Nothing":null})";
    EXPECT_EQ(text(list->Stringify()), expected);
    // ToString yields the same text as Stringify.
    EXPECT_EQ(text(list->ToString()), expected);

    // Parsing the output and writing it again must give identical text, and the string value must
    // decode back to the original characters.
    auto again = JsonObject::Parse(list->Stringify());
    EXPECT_EQ(text(again->Stringify()), expected);
    EXPECT_EQ(again->GetNamedArray(u"Items")->GetObjectAt(0)->GetNamedString(u"Value").view(), u"q\"\\\n\u00E9");

    auto empty = std::make_shared<JsonObject>();
    empty->SetNamedValue(u"Items", std::make_shared<JsonArray>());
    EXPECT_EQ(text(empty->Stringify()), R"({"Items":[]})");
}

TEST(Json, NumbersAreWrittenInTheirShortestForm) {
    struct Case {
        double value;
        std::string out;
    } cases[] = {
        {0, "0"},          {-0.0, "0"},   {1, "1"},
        {-1, "-1"},        {1.5, "1.5"},  {1700000000, "1700000000"},
        {0.1, "0.1"},      {1e300, "1e+300"}, {9007199254740993.0, "9007199254740992"},
        {NAN, "null"},
    };
    // Negative zero is written as 0 and 1e300 in exponent form with a sign. 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so the literal is already 9007199254740992. NaN has no
    // JSON form and is written as null.
    for (const auto& c : cases) EXPECT_EQ(text(JsonValue::CreateNumberValue(c.value)->Stringify()), c.out) << c.value;
    // An integer with more digits than a double holds parses to the nearest double, the same one
    // the literal rounds to.
    EXPECT_EQ(JsonObject::Parse(u"{\"n\":12345678901234567890}")->GetNamedNumber(u"n"), 12345678901234567890.0);
    EXPECT_EQ(JsonObject::Parse(u"{\"n\":-2.5e-3}")->GetNamedNumber(u"n"), -0.0025);
}

TEST(Json, ValuesOfEveryType) {
    struct Case {
        std::u16string_view text;
        JsonValueType type;
    } cases[] = {
        {u"null", JsonValueType::Null},      {u" true ", JsonValueType::Boolean}, {u"-3", JsonValueType::Number},
        {u"\"s\"", JsonValueType::String}, {u"[1,2]", JsonValueType::Array},     {u"{\"k\":1}", JsonValueType::Object},
    };
    for (const auto& c : cases) {
        // JsonValue::Parse accepts any top-level type, unlike JsonObject::Parse.
        auto value = JsonValue::Parse(hstring(c.text));
        EXPECT_EQ(value->ValueType(), c.type) << toUtf8(c.text);
    }
    auto object = JsonValue::Parse(u"{\"k\":[true]}");
    EXPECT_TRUE(object->GetObject()->GetNamedArray(u"k")->GetBooleanAt(0));
    EXPECT_EQ(text(object->Stringify()), R"({"k":[true]})");
    EXPECT_EQ(errorOf([&] { object->GetArray(); }), E_ILLEGAL_METHOD_CALL);
    EXPECT_EQ(errorOf([] { JsonValue::CreateStringValue(u"1")->GetNumber(); }), E_ILLEGAL_METHOD_CALL);
    EXPECT_EQ(errorOf([] { JsonValue::CreateNullValue()->GetBoolean(); }), E_ILLEGAL_METHOD_CALL);

    auto a = std::make_shared<JsonObject>();
    // GetObject hands back the same shared pointer, not a copy.
    EXPECT_EQ(a->GetObject(), a) << "an object is its own object value";
}

TEST(Json, MapOperations) {
    // The repeated name counts once, so two members, not three.
    auto object = JsonObject::Parse(u"{\"b\":1,\"a\":2,\"b\":3}");
    EXPECT_EQ(object->Size(), 2u);
    EXPECT_EQ(object->GetNamedNumber(u"b"), 3) << "a repeated name keeps its last value";
    // Insert returns true when it replaced an existing name and false when it added a new one.
    EXPECT_FALSE(object->Insert(u"c", JsonValue::CreateNumberValue(4)));
    EXPECT_TRUE(object->Insert(u"a", JsonValue::CreateNumberValue(5)));
    object->Remove(u"b");
    // Removing a missing name raises instead of doing nothing.
    EXPECT_EQ(errorOf([&] { object->Remove(u"b"); }), WEB_E_JSON_VALUE_NOT_FOUND);
    // "b" is gone, "a" kept its place when replaced, and "c" was appended after it.
    EXPECT_EQ(text(object->Stringify()), R"({"a":5,"c":4})");
    object->Insert(u"b", JsonValue::CreateNumberValue(6));
    EXPECT_EQ(object->GetNamedNumber(u"b"), 6);
    EXPECT_EQ(object->Lookup(u"c")->GetNumber(), 4);
    object->Clear();
    EXPECT_EQ(object->Size(), 0u);
    EXPECT_EQ(text(object->Stringify()), "{}");
}

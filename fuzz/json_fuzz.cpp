// JSON values: whatever parses prints as JSON that parses to a value printing the same.
#include "harness.h"
#include "platform/data/json.h"

using namespace Windows::Data::Json;
using platform::hstring;

namespace {

void roundTrip(const IJsonValue& value, std::string_view from) {
    hstring printed = value.Stringify();
    std::string shown = platform::toUtf8(printed.view());
    std::shared_ptr<JsonValue> again;
    FUZZ_CHECK(JsonValue::TryParse(printed, again), fuzz::show(from) + " printed " + fuzz::show(shown));
    FUZZ_CHECK(again->Stringify() == printed, fuzz::show(from) + " printed " + fuzz::show(shown));
    FUZZ_CHECK(again->ValueType() == value.ValueType(), fuzz::show(from));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    hstring h(platform::toUtf16(text));
    std::shared_ptr<JsonValue> value;
    bool parsed = JsonValue::TryParse(h, value);
    try {
        auto thrown = JsonValue::Parse(h);
        FUZZ_CHECK(parsed, fuzz::show(text));
    } catch (const platform::hresult_error& e) {
        FUZZ_CHECK(!parsed && e.code() == WEB_E_INVALID_JSON_STRING, fuzz::show(text));
    }
    if (parsed) roundTrip(*value, text);

    std::shared_ptr<JsonObject> object;
    bool isObject = JsonObject::TryParse(h, object);
    FUZZ_CHECK(!isObject || (parsed && value->ValueType() == JsonValueType::Object), fuzz::show(text));
    if (isObject) {
        roundTrip(*object, text);
        // Every member answers its typed getter or refuses with the platform's error.
        for (const auto& [name, member] : object->Entries()) {
            try {
                (void)object->GetNamedString(name);
            } catch (const platform::hresult_error&) {
            }
            try {
                (void)object->GetNamedNumber(name);
            } catch (const platform::hresult_error&) {
            }
        }
    }
    return 0;
}

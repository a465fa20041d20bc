// Windows.Data.Json on nlohmann-json: its SAX parser builds the value tree
// without recursion, and its serialiser writes the text.
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/data/json.h"

namespace Windows::Data::Json {

namespace {

// Deeper documents are refused, so that writing and freeing a parsed tree (both
// recursive) stay well inside a thread's stack.
constexpr std::size_t kMaxDepth = 1000;

[[noreturn]] void invalidJson() { throw platform::hresult_error(WEB_E_INVALID_JSON_STRING, "Invalid JSON string."); }
[[noreturn]] void notFound() { throw platform::hresult_error(WEB_E_JSON_VALUE_NOT_FOUND, "JSON value not found."); }
[[noreturn]] void wrongType() { throw platform::hresult_illegal_method_call(); }

void checkValue(const JsonValuePtr& value) {
    if (!value) throw platform::hresult_invalid_argument();
}

hstring fromUtf8(const std::string& s) { return hstring(platform::toUtf16(s)); }

class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(JsonValue::CreateNullValue()); }
    bool boolean(bool v) { return add(JsonValue::CreateBooleanValue(v)); }
    bool number_integer(json::number_integer_t v) { return add(JsonValue::CreateNumberValue(double(v))); }
    bool number_unsigned(json::number_unsigned_t v) { return add(JsonValue::CreateNumberValue(double(v))); }
    bool number_float(json::number_float_t v, const json::string_t&) { return add(JsonValue::CreateNumberValue(v)); }
    bool string(json::string_t& v) { return add(JsonValue::CreateStringValue(fromUtf8(v))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(std::make_shared<JsonObject>()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(std::make_shared<JsonArray>()); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        key_ = fromUtf8(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    JsonValuePtr root;

private:
    bool add(const JsonValuePtr& value) {
        if (open_.empty()) {
            root = value;
        } else if (auto* object = dynamic_cast<JsonObject*>(open_.back())) {
            object->Insert(key_, value);  // a repeated name keeps the last value
        } else {
            static_cast<JsonArray*>(open_.back())->Append(value);
        }
        return true;
    }
    bool open(const JsonValuePtr& container) {
        if (open_.size() >= kMaxDepth) return false;
        add(container);
        open_.push_back(container.get());
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<IJsonValue*> open_;  // owned through root
    hstring key_;
};

JsonValuePtr parseText(const hstring& text) {
    std::string utf8 = platform::toUtf8(text.view());
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(utf8, &builder);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (!ok || !builder.root) invalidJson();
    return builder.root;
}

using ordered = nlohmann::ordered_json;

ordered toJson(const IJsonValue& value, std::size_t depth) {
    if (depth > kMaxDepth) throw platform::hresult_error(E_FAIL, "The JSON value is nested too deeply.");
    switch (value.ValueType()) {
    case JsonValueType::Null: return nullptr;
    case JsonValueType::Boolean: return value.GetBoolean();
    case JsonValueType::Number: {
        double n = value.GetNumber();
        // Whole numbers are written without a fraction ("1", not "1.0").
        if (std::isfinite(n) && std::trunc(n) == n && std::fabs(n) <= 9007199254740992.0)
            return static_cast<std::int64_t>(n);
        return n;  // not finite: written as null
    }
    case JsonValueType::String: return platform::toUtf8(value.GetString().view());
    case JsonValueType::Array: {
        // A parsed value that is an array holds it as its container.
        const JsonArray* array = dynamic_cast<const JsonArray*>(&value);
        std::shared_ptr<JsonArray> held;
        if (!array) array = (held = const_cast<IJsonValue&>(value).GetArray()).get();
        ordered out = ordered::array();
        for (std::uint32_t i = 0; i < array->Size(); ++i) out.push_back(toJson(*array->GetAt(i), depth + 1));
        return out;
    }
    case JsonValueType::Object: {
        const JsonObject* object = dynamic_cast<const JsonObject*>(&value);
        std::shared_ptr<JsonObject> held;
        if (!object) object = (held = const_cast<IJsonValue&>(value).GetObject()).get();
        ordered out = ordered::object();
        for (const auto& [name, member] : object->Entries())
            out[platform::toUtf8(name.view())] = toJson(*member, depth + 1);
        return out;
    }
    }
    return nullptr;
}

// The text as a container of one kind; anything else is not valid JSON for it.
template <class T>
std::shared_ptr<T> parseAs(const hstring& text) {
    auto parsed = std::dynamic_pointer_cast<T>(parseText(text));
    if (!parsed) invalidJson();
    return parsed;
}

template <class T>
bool tryParse(const hstring& text, std::shared_ptr<T>& result) {
    try {
        result = T::Parse(text);
        return true;
    } catch (const platform::hresult_error&) {
        result = nullptr;
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// IJsonValue

hstring IJsonValue::GetString() const { wrongType(); }
double IJsonValue::GetNumber() const { wrongType(); }
bool IJsonValue::GetBoolean() const { wrongType(); }
std::shared_ptr<JsonArray> IJsonValue::GetArray() { wrongType(); }
std::shared_ptr<JsonObject> IJsonValue::GetObject() { wrongType(); }

hstring IJsonValue::Stringify() const {
    return fromUtf8(toJson(*this, 0).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

// ---------------------------------------------------------------------------
// JsonValue

std::shared_ptr<JsonValue> JsonValue::CreateNullValue() { return std::make_shared<JsonValue>(); }

std::shared_ptr<JsonValue> JsonValue::CreateBooleanValue(bool value) {
    auto v = std::make_shared<JsonValue>();
    v->type_ = JsonValueType::Boolean;
    v->boolean_ = value;
    return v;
}

std::shared_ptr<JsonValue> JsonValue::CreateNumberValue(double value) {
    auto v = std::make_shared<JsonValue>();
    v->type_ = JsonValueType::Number;
    v->number_ = value;
    return v;
}

std::shared_ptr<JsonValue> JsonValue::CreateStringValue(const hstring& value) {
    auto v = std::make_shared<JsonValue>();
    v->type_ = JsonValueType::String;
    v->string_ = value;
    return v;
}

std::shared_ptr<JsonValue> JsonValue::Parse(const hstring& text) {
    JsonValuePtr parsed = parseText(text);
    if (auto v = std::dynamic_pointer_cast<JsonValue>(parsed)) return v;
    auto v = std::make_shared<JsonValue>();
    v->type_ = parsed->ValueType();
    v->container_ = parsed;
    return v;
}

bool JsonValue::TryParse(const hstring& text, std::shared_ptr<JsonValue>& result) { return tryParse(text, result); }

hstring JsonValue::GetString() const {
    if (type_ != JsonValueType::String) wrongType();
    return string_;
}

double JsonValue::GetNumber() const {
    if (type_ != JsonValueType::Number) wrongType();
    return number_;
}

bool JsonValue::GetBoolean() const {
    if (type_ != JsonValueType::Boolean) wrongType();
    return boolean_;
}

std::shared_ptr<JsonArray> JsonValue::GetArray() {
    if (type_ != JsonValueType::Array) wrongType();
    return container_->GetArray();
}

std::shared_ptr<JsonObject> JsonValue::GetObject() {
    if (type_ != JsonValueType::Object) wrongType();
    return container_->GetObject();
}

// ---------------------------------------------------------------------------
// JsonObject

std::shared_ptr<JsonObject> JsonObject::Parse(const hstring& text) { return parseAs<JsonObject>(text); }

bool JsonObject::TryParse(const hstring& text, std::shared_ptr<JsonObject>& result) { return tryParse(text, result); }

std::shared_ptr<JsonObject> JsonObject::GetObject() {
    return std::static_pointer_cast<JsonObject>(shared_from_this());
}

const JsonValuePtr* JsonObject::find(const hstring& name) const {
    auto it = index_.find(std::u16string(name.view()));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

JsonValuePtr JsonObject::GetNamedValue(const hstring& name) const {
    const JsonValuePtr* v = find(name);
    if (!v) notFound();
    return *v;
}

JsonValuePtr JsonObject::GetNamedValue(const hstring& name, const JsonValuePtr& defaultValue) const {
    const JsonValuePtr* v = find(name);
    return v ? *v : defaultValue;
}

hstring JsonObject::GetNamedString(const hstring& name) const { return GetNamedValue(name)->GetString(); }
hstring JsonObject::GetNamedString(const hstring& name, const hstring& defaultValue) const {
    const JsonValuePtr* v = find(name);
    return v ? (*v)->GetString() : defaultValue;
}

double JsonObject::GetNamedNumber(const hstring& name) const { return GetNamedValue(name)->GetNumber(); }
double JsonObject::GetNamedNumber(const hstring& name, double defaultValue) const {
    const JsonValuePtr* v = find(name);
    return v ? (*v)->GetNumber() : defaultValue;
}

bool JsonObject::GetNamedBoolean(const hstring& name) const { return GetNamedValue(name)->GetBoolean(); }
bool JsonObject::GetNamedBoolean(const hstring& name, bool defaultValue) const {
    const JsonValuePtr* v = find(name);
    return v ? (*v)->GetBoolean() : defaultValue;
}

std::shared_ptr<JsonObject> JsonObject::GetNamedObject(const hstring& name) const {
    return GetNamedValue(name)->GetObject();
}

std::shared_ptr<JsonArray> JsonObject::GetNamedArray(const hstring& name) const {
    return GetNamedValue(name)->GetArray();
}

void JsonObject::SetNamedValue(const hstring& name, const JsonValuePtr& value) { Insert(name, value); }

bool JsonObject::Insert(const hstring& name, const JsonValuePtr& value) {
    checkValue(value);
    auto [it, added] = index_.try_emplace(std::u16string(name.view()), entries_.size());
    if (!added) {
        entries_[it->second].second = value;
        return true;
    }
    entries_.emplace_back(name, value);
    return false;
}

JsonValuePtr JsonObject::Lookup(const hstring& name) const { return GetNamedValue(name); }

bool JsonObject::HasKey(const hstring& name) const { return find(name) != nullptr; }

void JsonObject::Remove(const hstring& name) {
    auto it = index_.find(std::u16string(name.view()));
    if (it == index_.end()) notFound();
    std::size_t at = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    for (auto& [key, position] : index_)
        if (position > at) --position;
}

void JsonObject::Clear() {
    entries_.clear();
    index_.clear();
}

std::vector<hstring> JsonObject::Keys() const {
    std::vector<hstring> keys;
    keys.reserve(entries_.size());
    for (const auto& e : entries_) keys.push_back(e.first);
    return keys;
}

// ---------------------------------------------------------------------------
// JsonArray

std::shared_ptr<JsonArray> JsonArray::Parse(const hstring& text) { return parseAs<JsonArray>(text); }

bool JsonArray::TryParse(const hstring& text, std::shared_ptr<JsonArray>& result) { return tryParse(text, result); }

std::shared_ptr<JsonArray> JsonArray::GetArray() { return std::static_pointer_cast<JsonArray>(shared_from_this()); }

void JsonArray::Append(const JsonValuePtr& value) {
    checkValue(value);
    items_.push_back(value);
}

JsonValuePtr JsonArray::GetAt(std::uint32_t index) const {
    if (index >= items_.size()) throw platform::hresult_error(E_BOUNDS);
    return items_[index];
}

void JsonArray::SetAt(std::uint32_t index, const JsonValuePtr& value) {
    checkValue(value);
    if (index >= items_.size()) throw platform::hresult_error(E_BOUNDS);
    items_[index] = value;
}

void JsonArray::InsertAt(std::uint32_t index, const JsonValuePtr& value) {
    checkValue(value);
    if (index > items_.size()) throw platform::hresult_error(E_BOUNDS);
    items_.insert(items_.begin() + index, value);
}

void JsonArray::RemoveAt(std::uint32_t index) {
    if (index >= items_.size()) throw platform::hresult_error(E_BOUNDS);
    items_.erase(items_.begin() + index);
}

}  // namespace Windows::Data::Json

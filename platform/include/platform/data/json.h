// Windows.Data.Json: JSON values with reference semantics. An object or array
// holds its members by reference, so a value changed after it was inserted is
// changed in every container that holds it. Texts are UTF-16 at this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base.h"
#include "platform/object.h"

// The JSON library's own failures.
constexpr HRESULT WEB_E_INVALID_JSON_STRING = hr(0x83750007);
constexpr HRESULT WEB_E_JSON_VALUE_NOT_FOUND = hr(0x83750009);

namespace Windows::Data::Json {

using platform::hstring;

enum class JsonValueType : std::int32_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

class JsonArray;
class JsonObject;

// Any JSON value. The typed getters raise E_ILLEGAL_METHOD_CALL when the value is
// of another type.
class PLATFORM_API IJsonValue : public platform::Object, public std::enable_shared_from_this<IJsonValue> {
public:
    virtual JsonValueType ValueType() const = 0;
    virtual hstring GetString() const;
    virtual double GetNumber() const;
    virtual bool GetBoolean() const;
    virtual std::shared_ptr<JsonArray> GetArray();
    virtual std::shared_ptr<JsonObject> GetObject();
    // Compact JSON text.
    hstring Stringify() const;
    hstring ToString() const { return Stringify(); }
};

using JsonValuePtr = std::shared_ptr<IJsonValue>;

// A null, boolean, number or string value, or a parsed value of any type.
class PLATFORM_API JsonValue final : public IJsonValue {
public:
    static std::shared_ptr<JsonValue> CreateNullValue();
    static std::shared_ptr<JsonValue> CreateBooleanValue(bool value);
    static std::shared_ptr<JsonValue> CreateNumberValue(double value);
    static std::shared_ptr<JsonValue> CreateStringValue(const hstring& value);
    // Any JSON text; raises WEB_E_INVALID_JSON_STRING when it is not one.
    static std::shared_ptr<JsonValue> Parse(const hstring& text);
    static bool TryParse(const hstring& text, std::shared_ptr<JsonValue>& result);

    JsonValueType ValueType() const override { return type_; }
    hstring GetString() const override;
    double GetNumber() const override;
    bool GetBoolean() const override;
    std::shared_ptr<JsonArray> GetArray() override;
    std::shared_ptr<JsonObject> GetObject() override;

    // Use the Create functions; public for std::make_shared.
    JsonValue() = default;

private:
    JsonValueType type_ = JsonValueType::Null;
    bool boolean_ = false;
    double number_ = 0;
    hstring string_;
    std::shared_ptr<IJsonValue> container_;  // a parsed array or object
};

// Name/value pairs; names are unique and keep the order of their first insertion.
class PLATFORM_API JsonObject final : public IJsonValue {
public:
    JsonObject() = default;

    // The text must be one JSON object; raises WEB_E_INVALID_JSON_STRING otherwise.
    static std::shared_ptr<JsonObject> Parse(const hstring& text);
    static bool TryParse(const hstring& text, std::shared_ptr<JsonObject>& result);

    JsonValueType ValueType() const override { return JsonValueType::Object; }
    std::shared_ptr<JsonObject> GetObject() override;

    // Getters by name: a missing name raises WEB_E_JSON_VALUE_NOT_FOUND, a value of
    // another type E_ILLEGAL_METHOD_CALL. The forms with a default give it for a
    // missing name.
    JsonValuePtr GetNamedValue(const hstring& name) const;
    JsonValuePtr GetNamedValue(const hstring& name, const JsonValuePtr& defaultValue) const;
    hstring GetNamedString(const hstring& name) const;
    hstring GetNamedString(const hstring& name, const hstring& defaultValue) const;
    double GetNamedNumber(const hstring& name) const;
    double GetNamedNumber(const hstring& name, double defaultValue) const;
    bool GetNamedBoolean(const hstring& name) const;
    bool GetNamedBoolean(const hstring& name, bool defaultValue) const;
    std::shared_ptr<JsonObject> GetNamedObject(const hstring& name) const;
    std::shared_ptr<JsonArray> GetNamedArray(const hstring& name) const;

    // Sets or replaces the value of a name (a null pointer raises E_INVALIDARG).
    void SetNamedValue(const hstring& name, const JsonValuePtr& value);

    // The map view. Insert returns true when it replaced a value.
    bool Insert(const hstring& name, const JsonValuePtr& value);
    JsonValuePtr Lookup(const hstring& name) const;  // WEB_E_JSON_VALUE_NOT_FOUND when absent
    bool HasKey(const hstring& name) const;
    void Remove(const hstring& name);  // WEB_E_JSON_VALUE_NOT_FOUND when absent
    void Clear();
    std::uint32_t Size() const { return static_cast<std::uint32_t>(entries_.size()); }
    // The names in order.
    std::vector<hstring> Keys() const;
    const std::vector<std::pair<hstring, JsonValuePtr>>& Entries() const { return entries_; }

private:
    const JsonValuePtr* find(const hstring& name) const;
    std::vector<std::pair<hstring, JsonValuePtr>> entries_;
    std::unordered_map<std::u16string, std::size_t> index_;
};

class PLATFORM_API JsonArray final : public IJsonValue {
public:
    JsonArray() = default;

    // The text must be one JSON array; raises WEB_E_INVALID_JSON_STRING otherwise.
    static std::shared_ptr<JsonArray> Parse(const hstring& text);
    static bool TryParse(const hstring& text, std::shared_ptr<JsonArray>& result);

    JsonValueType ValueType() const override { return JsonValueType::Array; }
    std::shared_ptr<JsonArray> GetArray() override;

    // An index past the end raises E_BOUNDS; a null value E_INVALIDARG.
    void Append(const JsonValuePtr& value);
    JsonValuePtr GetAt(std::uint32_t index) const;
    void SetAt(std::uint32_t index, const JsonValuePtr& value);
    void InsertAt(std::uint32_t index, const JsonValuePtr& value);
    void RemoveAt(std::uint32_t index);
    void Clear() { items_.clear(); }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(items_.size()); }

    hstring GetStringAt(std::uint32_t index) const { return GetAt(index)->GetString(); }
    double GetNumberAt(std::uint32_t index) const { return GetAt(index)->GetNumber(); }
    bool GetBooleanAt(std::uint32_t index) const { return GetAt(index)->GetBoolean(); }
    std::shared_ptr<JsonObject> GetObjectAt(std::uint32_t index) const { return GetAt(index)->GetObject(); }
    std::shared_ptr<JsonArray> GetArrayAt(std::uint32_t index) const { return GetAt(index)->GetArray(); }

private:
    std::vector<JsonValuePtr> items_;
};

}  // namespace Windows::Data::Json

// Windows.Foundation.Uri and its query decoder.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/base.h"
#include "platform/object.h"

namespace Windows::Foundation {

using platform::hstring;

class PLATFORM_API WwwFormUrlDecoderEntry {
public:
    WwwFormUrlDecoderEntry(hstring name, hstring value) : name_(std::move(name)), value_(std::move(value)) {}
    const hstring& Name() const { return name_; }
    const hstring& Value() const { return value_; }

private:
    hstring name_, value_;
};

// The decoded name/value pairs of a query, in order.
class PLATFORM_API WwwFormUrlDecoder : public platform::Object {
public:
    explicit WwwFormUrlDecoder(const hstring& query);
    // The first value of the name; raises E_INVALIDARG when the name is absent.
    hstring GetFirstValueByName(const hstring& name) const;
    std::uint32_t Size() const { return static_cast<std::uint32_t>(entries_.size()); }
    const WwwFormUrlDecoderEntry& GetAt(std::uint32_t index) const;

private:
    std::vector<WwwFormUrlDecoderEntry> entries_;
};

// An absolute URI. Construction raises E_INVALIDARG for text that is not one.
class PLATFORM_API Uri : public platform::Object {
public:
    explicit Uri(const hstring& uri);
    Uri(const hstring& baseUri, const hstring& relativeUri);

    hstring AbsoluteUri() const;    // the canonical form
    hstring DisplayUri() const;     // without user information
    hstring RawUri() const;         // the text it was made from
    hstring ToString() const { return AbsoluteUri(); }
    hstring SchemeName() const;     // lower case, without ':'
    hstring Host() const;
    std::int32_t Port() const;      // the scheme's default when none is given, -1 when it has none
    hstring Path() const;           // escaped, as in AbsoluteUri
    hstring Query() const;          // with the leading '?', or empty
    hstring Fragment() const;       // with the leading '#', or empty
    hstring Extension() const;
    std::shared_ptr<WwwFormUrlDecoder> QueryParsed() const;
    std::shared_ptr<Uri> CombineUri(const hstring& relativeUri) const;
    bool Equals(const Uri& other) const { return AbsoluteUri() == other.AbsoluteUri(); }

    // Percent-encodes every UTF-8 byte except the unreserved ASCII characters.
    static hstring EscapeComponent(const hstring& toEscape);
    // Decodes %XX sequences once; invalid sequences stay as they are.
    static hstring UnescapeComponent(const hstring& toUnescape);

private:
    struct Parts;
    std::shared_ptr<const Parts> parts_;
};

}  // namespace Windows::Foundation

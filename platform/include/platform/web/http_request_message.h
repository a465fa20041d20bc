// Windows.Web.Http: an HTTP request message with its method, URI and headers,
// as a web view navigates with it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base.h"
#include "platform/foundation/uri.h"
#include "platform/object.h"

namespace Windows::Web::Http {

using platform::hstring;

class PLATFORM_API HttpMethod : public platform::Object {
public:
    // Raises E_INVALIDARG for a name that is not an HTTP token.
    explicit HttpMethod(const hstring& method);
    hstring Method() const { return method_; }
    hstring ToString() const { return method_; }

    static std::shared_ptr<HttpMethod> Get();
    static std::shared_ptr<HttpMethod> Post();
    static std::shared_ptr<HttpMethod> Put();
    static std::shared_ptr<HttpMethod> Delete();
    static std::shared_ptr<HttpMethod> Head();
    static std::shared_ptr<HttpMethod> Options();
    static std::shared_ptr<HttpMethod> Patch();

private:
    hstring method_;
};

// The request's headers, in the order they were appended. Names compare without
// regard to ASCII case; a name may occur more than once.
class PLATFORM_API HttpRequestHeaderCollection : public platform::Object {
public:
    // Raises E_INVALIDARG for a name that is not an HTTP token or a value holding a
    // control character other than a tab (CR and LF above all).
    void Append(const hstring& name, const hstring& value);
    // Appends without those checks; false only for an empty name or one holding CR or LF.
    bool TryAppendWithoutValidation(const hstring& name, const hstring& value);
    bool HasKey(const hstring& name) const;
    // The values of the name joined with ", "; raises E_BOUNDS when it is absent.
    hstring Lookup(const hstring& name) const;
    void Remove(const hstring& name);
    void Clear();
    std::uint32_t Size() const;
    // Every (name, value) in order.
    std::vector<std::pair<hstring, hstring>> entries() const;

    // The checks Append makes.
    static bool isToken(std::u16string_view name) noexcept;
    static bool isFieldValue(std::u16string_view value) noexcept;

private:
    mutable std::mutex m_;
    std::vector<std::pair<hstring, hstring>> entries_;
};

class PLATFORM_API HttpRequestMessage : public platform::Object {
public:
    HttpRequestMessage();  // GET, no URI
    HttpRequestMessage(std::shared_ptr<HttpMethod> method, std::shared_ptr<Foundation::Uri> uri);

    std::shared_ptr<HttpMethod> Method() const;
    void Method(std::shared_ptr<HttpMethod> value);  // E_INVALIDARG for null
    std::shared_ptr<Foundation::Uri> RequestUri() const;
    void RequestUri(std::shared_ptr<Foundation::Uri> value);
    std::shared_ptr<HttpRequestHeaderCollection> Headers() const { return headers_; }

private:
    mutable std::mutex m_;
    std::shared_ptr<HttpMethod> method_;
    std::shared_ptr<Foundation::Uri> uri_;
    std::shared_ptr<HttpRequestHeaderCollection> headers_ = std::make_shared<HttpRequestHeaderCollection>();
};

}  // namespace Windows::Web::Http

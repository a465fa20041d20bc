// Windows.Security.Cryptography: text to bytes and back, and hashing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base.h"
#include "platform/object.h"
#include "platform/storage/streams.h"

namespace Windows::Security::Cryptography {

enum class BinaryStringEncoding : std::int32_t { Utf8 = 0, Utf16LE = 1, Utf16BE = 2 };

class PLATFORM_API CryptographicBuffer {
public:
    CryptographicBuffer() = delete;
    // The text's bytes in the encoding (ill-formed UTF-16 becomes U+FFFD in UTF-8).
    static std::shared_ptr<Storage::Streams::IBuffer> ConvertStringToBinary(const platform::hstring& value,
                                                                             BinaryStringEncoding encoding);
    // Two lower-case hexadecimal digits a byte. Raises E_INVALIDARG for null.
    static platform::hstring EncodeToHexString(const std::shared_ptr<Storage::Streams::IBuffer>& buffer);
};

namespace Core {

class PLATFORM_API HashAlgorithmNames {
public:
    HashAlgorithmNames() = delete;
    static platform::hstring Md5();
    static platform::hstring Sha1();
    static platform::hstring Sha256();
};

class PLATFORM_API HashAlgorithmProvider : public platform::Object {
public:
    // Raises E_INVALIDARG for a name that is not one of HashAlgorithmNames.
    // Failure point "HashAlgorithmProvider.OpenAlgorithm".
    static std::shared_ptr<HashAlgorithmProvider> OpenAlgorithm(const platform::hstring& algorithm);
    platform::hstring AlgorithmName() const { return name_; }
    std::uint32_t HashLength() const;
    // The digest of the buffer's used bytes. Raises E_INVALIDARG for null.
    std::shared_ptr<Storage::Streams::IBuffer> HashData(const std::shared_ptr<Storage::Streams::IBuffer>& data) const;

    HashAlgorithmProvider(platform::hstring name, int checksumType) : name_(std::move(name)), type_(checksumType) {}

private:
    platform::hstring name_;
    int type_;
};

}  // namespace Core
}  // namespace Windows::Security::Cryptography

#include "platform/security/cryptography.h"

#include <glib.h>

#include <string>

namespace Windows::Security::Cryptography {

using Storage::Streams::Buffer;
using Storage::Streams::IBuffer;

std::shared_ptr<IBuffer> CryptographicBuffer::ConvertStringToBinary(const platform::hstring& value,
                                                                     BinaryStringEncoding encoding) {
    std::vector<std::uint8_t> bytes;
    switch (encoding) {
        case BinaryStringEncoding::Utf8: {
            std::string utf8 = platform::toUtf8(value.view());
            bytes.assign(utf8.begin(), utf8.end());
            break;
        }
        case BinaryStringEncoding::Utf16LE:
        case BinaryStringEncoding::Utf16BE:
            for (char16_t c : value.view()) {
                auto low = static_cast<std::uint8_t>(c & 0xFF), high = static_cast<std::uint8_t>(c >> 8);
                if (encoding == BinaryStringEncoding::Utf16LE) {
                    bytes.push_back(low);
                    bytes.push_back(high);
                } else {
                    bytes.push_back(high);
                    bytes.push_back(low);
                }
            }
            break;
        default:
            throw platform::hresult_invalid_argument();
    }
    return Buffer::fromBytes(bytes);
}

platform::hstring CryptographicBuffer::EncodeToHexString(const std::shared_ptr<IBuffer>& buffer) {
    if (!buffer) throw platform::hresult_invalid_argument();
    static constexpr char digits[] = "0123456789abcdef";
    std::u16string hex;
    auto bytes = Storage::Streams::bufferBytes(buffer);
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        hex.push_back(static_cast<char16_t>(digits[b >> 4]));
        hex.push_back(static_cast<char16_t>(digits[b & 0xF]));
    }
    return platform::hstring(hex);
}

namespace Core {

platform::hstring HashAlgorithmNames::Md5() { return platform::hstring(u"MD5"); }
platform::hstring HashAlgorithmNames::Sha1() { return platform::hstring(u"SHA1"); }
platform::hstring HashAlgorithmNames::Sha256() { return platform::hstring(u"SHA256"); }

std::shared_ptr<HashAlgorithmProvider> HashAlgorithmProvider::OpenAlgorithm(const platform::hstring& algorithm) {
    platform::failurePoint("HashAlgorithmProvider.OpenAlgorithm");
    GChecksumType type;
    if (algorithm.view() == u"MD5") {
        type = G_CHECKSUM_MD5;
    } else if (algorithm.view() == u"SHA1") {
        type = G_CHECKSUM_SHA1;
    } else if (algorithm.view() == u"SHA256") {
        type = G_CHECKSUM_SHA256;
    } else {
        throw platform::hresult_invalid_argument();
    }
    return std::make_shared<HashAlgorithmProvider>(algorithm, static_cast<int>(type));
}

std::uint32_t HashAlgorithmProvider::HashLength() const {
    return static_cast<std::uint32_t>(g_checksum_type_get_length(static_cast<GChecksumType>(type_)));
}

std::shared_ptr<IBuffer> HashAlgorithmProvider::HashData(const std::shared_ptr<IBuffer>& data) const {
    if (!data) throw platform::hresult_invalid_argument();
    auto bytes = Storage::Streams::bufferBytes(data);
    g_autoptr(GChecksum) checksum = g_checksum_new(static_cast<GChecksumType>(type_));
    g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
    std::vector<std::uint8_t> digest(HashLength());
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    digest.resize(length);
    return Buffer::fromBytes(digest);
}

}  // namespace Core
}  // namespace Windows::Security::Cryptography

#include <gtest/gtest.h>

#include <string>

#include "platform/security/cryptography.h"

using namespace Windows::Security::Cryptography;
using Windows::Security::Cryptography::Core::HashAlgorithmNames;
using Windows::Security::Cryptography::Core::HashAlgorithmProvider;

namespace {
std::string md5Of(std::u16string_view text) {
    auto md5 = HashAlgorithmProvider::OpenAlgorithm(HashAlgorithmNames::Md5());
    auto digest = md5->HashData(CryptographicBuffer::ConvertStringToBinary(platform::hstring(text), BinaryStringEncoding::Utf8));
    return platform::toUtf8(CryptographicBuffer::EncodeToHexString(digest).view());
}
}  // namespace

TEST(Cryptography, Md5OfUtf8BytesAsLowerCaseHex) {
    struct Case {
        std::u16string text;
        std::string digest;
    } cases[] = {
        {u"", "d41d8cd98f00b204e9800998ecf8427e"},
        {u"abc", "900150983cd24fb0d6963f7d28e17f72"},  // RFC 1321 test suite
        {u"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {u"\u00e9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},  // the two UTF-8 bytes c3 a9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(md5Of(c.text), c.digest);
    }
}

TEST(Cryptography, EncodingsAndBadArguments) {
    auto utf16 = CryptographicBuffer::ConvertStringToBinary(platform::hstring(u"A\u00e9"), BinaryStringEncoding::Utf16BE);
    EXPECT_EQ(platform::toUtf8(CryptographicBuffer::EncodeToHexString(utf16).view()), "004100e9");
    EXPECT_EQ(HashAlgorithmProvider::OpenAlgorithm(HashAlgorithmNames::Md5())->HashLength(), 16u);
    EXPECT_THROW(HashAlgorithmProvider::OpenAlgorithm(platform::hstring(u"md5")), platform::hresult_invalid_argument)
        << "names are exact";
    EXPECT_THROW(CryptographicBuffer::EncodeToHexString(nullptr), platform::hresult_invalid_argument);
}

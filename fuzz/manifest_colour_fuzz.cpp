// The application's reader of the splash colour in its package manifest: whatever the
// text, a colour only from a "BackgroundColor" after "SplashScreen", and the number read
// as a signed 32-bit base-16 value the way the C library reads one.
#include <cctype>

#include "MainPage.h"
#include "harness.h"

using Corvane_Atelier::MainPage;

namespace {

// The value's number as its own reading gives it: blanks, a sign, "0x", then digits up to
// the first other character; nothing when no digit comes or it leaves 32 signed bits.
std::optional<std::int32_t> hexNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    long long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        int d = std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : (std::tolower(text[i]) - 'a' + 10);
        if (value <= (1LL << 40)) value = value * 16 + d;
    }
    if (digits == 0) return std::nullopt;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto colour = MainPage::SplashColourFromManifest(text);

    std::optional<std::string> value;
    if (auto splash = text.find("SplashScreen"); splash != std::string_view::npos)
        if (auto key = text.find("BackgroundColor", splash); key != std::string_view::npos)
            if (auto open = text.find('"', key); open != std::string_view::npos && open + 1 < text.size())
                if (auto close = text.find('"', open + 1); close != std::string_view::npos)
                    value = std::string(text.substr(open + 1, close - open - 1));
    if (!value) {
        FUZZ_CHECK(!colour, fuzz::show(text));
        return 0;
    }
    if (*value == "transparent") {
        FUZZ_CHECK(colour && colour->transparent, fuzz::show(*value));
        return 0;
    }
    std::optional<std::int32_t> number;
    // The number ends where a C string would.
    if (!value->empty() && (*value)[0] == '#') number = hexNumber(fuzz::upToNul(std::string_view(*value).substr(1)));
    FUZZ_CHECK(colour.has_value() == number.has_value(), fuzz::show(*value));
    if (!colour) return 0;
    auto bits = static_cast<std::uint32_t>(*number);
    FUZZ_CHECK(!colour->transparent && colour->red == std::uint8_t(bits >> 16) && colour->green == std::uint8_t(bits >> 8) &&
                   colour->blue == std::uint8_t(bits),
               fuzz::show(*value));
    return 0;
}

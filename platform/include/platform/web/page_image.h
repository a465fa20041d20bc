// A picture of a page, as web engines hand it over, and its PNG form.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/abi.h"

namespace platform::web {

// A picture of the page: BGRA bytes with premultiplied alpha, rows packed.
struct PageImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4
};

// Encodes a page image as PNG (straight alpha). E_INVALIDARG for an empty image.
PLATFORM_API std::vector<std::uint8_t> encodePng(const PageImage& image);

}  // namespace platform::web

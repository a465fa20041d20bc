#include "platform/web/page_image.h"

#include <png.h>

#include <algorithm>
#include <string>

#include "platform/base.h"

namespace platform::web {

std::vector<std::uint8_t> encodePng(const PageImage& image) {
    if (image.width <= 0 || image.height <= 0) throw hresult_invalid_argument("an empty picture has no PNG form");
    auto w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
    if (image.pixels.size() != w * h * 4) throw hresult_invalid_argument("picture size and pixels disagree");
    // PNG stores straight alpha.
    std::vector<std::uint8_t> straight(image.pixels.size());
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        unsigned a = image.pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            unsigned v = image.pixels[i + c];
            straight[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
        }
        straight[i + 3] = static_cast<std::uint8_t>(a);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(w);
    png.height = static_cast<png_uint_32>(h);
    png.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, straight.data(), 0, nullptr))
        throw hresult_error(E_FAIL, std::string("PNG encoding failed: ") + png.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, straight.data(), 0, nullptr))
        throw hresult_error(E_FAIL, std::string("PNG encoding failed: ") + png.message);
    out.resize(size);
    return out;
}

}  // namespace platform::web

#include "platform/imaging/bitmap_decoder.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace Windows::Graphics::Imaging {

using Foundation::AsyncCompletion;
using Foundation::IAsyncOperation;

namespace {

constexpr HRESULT WINCODEC_ERR_BADIMAGE = hr(0x88982F60);
constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 28;

// A picture in memory: BGRA, rows packed.
struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
};

// Reads the header; false when the bytes are not a PNG picture.
bool readHeader(const std::vector<std::uint8_t>& encoded, std::uint32_t& width, std::uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size())) return false;
    width = image.width;
    height = image.height;
    png_image_free(&image);
    return width > 0 && height > 0;
}

// 8-bit BGRA with straight alpha: what libpng's simplified reader gives for 8-bit output.
Pixels decodeStraightBgra(const std::vector<std::uint8_t>& encoded) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size()))
        throw platform::hresult_error(WINCODEC_ERR_BADIMAGE, std::string("the picture cannot be read: ") + image.message);
    image.format = PNG_FORMAT_BGRA;
    Pixels out;
    out.width = image.width;
    out.height = image.height;
    try {
        out.bytes.resize(PNG_IMAGE_SIZE(image));
    } catch (...) {
        png_image_free(&image);
        throw;
    }
    if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr))
        throw platform::hresult_error(WINCODEC_ERR_BADIMAGE, std::string("the picture cannot be decoded: ") + image.message);
    return out;
}

inline std::uint8_t premultiply(unsigned c, unsigned a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }
inline std::uint8_t unpremultiply(unsigned c, unsigned a) {
    return a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
}

Pixels scaleNearest(const Pixels& from, std::uint32_t w, std::uint32_t h) {
    Pixels out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        std::size_t sy = std::size_t(y) * from.height / h;
        const std::uint8_t* row = from.bytes.data() + sy * from.width * 4;
        std::uint8_t* dst = out.bytes.data() + std::size_t(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) std::memcpy(dst + std::size_t(x) * 4, row + std::size_t(x) * from.width / w * 4, 4);
    }
    return out;
}

// Where an output pixel's centre falls in the source: the lower index, the upper one
// and the weight of the upper one in 1/256.
struct Tap {
    std::uint32_t lo, hi, weight;
};
std::vector<Tap> taps(std::uint32_t from, std::uint32_t to) {
    std::vector<Tap> t(to);
    for (std::uint32_t i = 0; i < to; ++i) {
        double f = (i + 0.5) * from / to - 0.5;
        f = std::clamp(f, 0.0, double(from - 1));
        auto lo = static_cast<std::uint32_t>(f);
        t[i] = {lo, std::min(lo + 1, from - 1), static_cast<std::uint32_t>((f - lo) * 256 + 0.5)};
        if (t[i].weight == 256) t[i] = {t[i].hi, t[i].hi, 0};
    }
    return t;
}

// Bilinear, on premultiplied colour so that transparent pixels lend no colour; the
// result is premultiplied.
Pixels scaleLinearPremultiplied(const Pixels& straight, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> pm(straight.bytes.size());
    for (std::size_t i = 0; i < pm.size(); i += 4) {
        unsigned a = straight.bytes[i + 3];
        for (int c = 0; c < 3; ++c) pm[i + c] = premultiply(straight.bytes[i + c], a);
        pm[i + 3] = static_cast<std::uint8_t>(a);
    }
    auto xs = taps(straight.width, w), ys = taps(straight.height, h);
    Pixels out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    const std::size_t stride = std::size_t(straight.width) * 4;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* r0 = pm.data() + ys[y].lo * stride;
        const std::uint8_t* r1 = pm.data() + ys[y].hi * stride;
        const unsigned wy1 = ys[y].weight, wy0 = 256 - wy1;
        std::uint8_t* dst = out.bytes.data() + std::size_t(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t a = std::size_t(xs[x].lo) * 4, b = std::size_t(xs[x].hi) * 4;
            const unsigned wx1 = xs[x].weight, wx0 = 256 - wx1;
            for (int c = 0; c < 4; ++c) {
                unsigned top = r0[a + c] * wx0 + r0[b + c] * wx1;
                unsigned bottom = r1[a + c] * wx0 + r1[b + c] * wx1;
                dst[std::size_t(x) * 4 + c] = static_cast<std::uint8_t>((top * wy0 + bottom * wy1 + 32768) >> 16);
            }
        }
    }
    return out;
}

// The whole conversion: decode, scale, alpha mode, channel order.
std::vector<std::uint8_t> convert(const std::vector<std::uint8_t>& encoded, BitmapPixelFormat format,
                                  BitmapAlphaMode alpha, std::uint32_t w, std::uint32_t h,
                                  BitmapInterpolationMode interpolation) {
    Pixels pixels = decodeStraightBgra(encoded);
    if (w == 0) w = pixels.width;
    if (h == 0) h = pixels.height;
    bool premultiplied = false;
    if (w != pixels.width || h != pixels.height) {
        if (interpolation == BitmapInterpolationMode::NearestNeighbor) {
            pixels = scaleNearest(pixels, w, h);
        } else {
            pixels = scaleLinearPremultiplied(pixels, w, h);
            premultiplied = true;
        }
    }
    auto& b = pixels.bytes;
    for (std::size_t i = 0; i < b.size(); i += 4) {
        unsigned a = b[i + 3];
        switch (alpha) {
        case BitmapAlphaMode::Straight:
            if (premultiplied)
                for (int c = 0; c < 3; ++c) b[i + c] = unpremultiply(b[i + c], a);
            break;
        case BitmapAlphaMode::Premultiplied:
            if (!premultiplied)
                for (int c = 0; c < 3; ++c) b[i + c] = premultiply(b[i + c], a);
            break;
        case BitmapAlphaMode::Ignore:
            if (premultiplied)
                for (int c = 0; c < 3; ++c) b[i + c] = unpremultiply(b[i + c], a);
            b[i + 3] = 255;
            break;
        }
        if (format == BitmapPixelFormat::Rgba8) std::swap(b[i], b[i + 2]);
    }
    return std::move(pixels.bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// Transform and pixel data

std::uint32_t BitmapTransform::ScaledWidth() const {
    std::lock_guard l(m_);
    return scaledWidth_;
}
void BitmapTransform::ScaledWidth(std::uint32_t value) {
    std::lock_guard l(m_);
    scaledWidth_ = value;
}
std::uint32_t BitmapTransform::ScaledHeight() const {
    std::lock_guard l(m_);
    return scaledHeight_;
}
void BitmapTransform::ScaledHeight(std::uint32_t value) {
    std::lock_guard l(m_);
    scaledHeight_ = value;
}
BitmapInterpolationMode BitmapTransform::InterpolationMode() const {
    std::lock_guard l(m_);
    return interpolation_;
}
void BitmapTransform::InterpolationMode(BitmapInterpolationMode value) {
    std::lock_guard l(m_);
    interpolation_ = value;
}

std::vector<std::uint8_t> PixelDataProvider::DetachPixelData() {
    std::lock_guard l(m_);
    return std::exchange(pixels_, {});
}

// ---------------------------------------------------------------------------
// Decoder

IAsyncOperation<std::shared_ptr<BitmapDecoder>> BitmapDecoder::CreateAsync(
    const std::shared_ptr<Storage::Streams::IRandomAccessStream>& stream) {
    platform::failurePoint("BitmapDecoder.CreateAsync");
    if (!stream) throw platform::hresult_invalid_argument("no stream");
    auto reading = Storage::Streams::DataReader::readAllAsync(stream->GetInputStreamAt(0));
    AsyncCompletion<std::shared_ptr<BitmapDecoder>> done;
    done.setCancelHook([reading] { reading.Cancel(); });
    reading.stateHandle()->onDone([reading, done] {
        try {
            auto encoded = std::make_shared<const std::vector<std::uint8_t>>(reading.GetResults());
            std::uint32_t width = 0, height = 0;
            if (!readHeader(*encoded, width, height))
                throw platform::hresult_error(WINCODEC_ERR_COMPONENTNOTFOUND, "no decoder knows this picture");
            done.complete(std::make_shared<BitmapDecoder>(std::move(encoded), width, height));
        } catch (const platform::hresult_canceled&) {
            done.cancel();
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    return done.operation();
}

IAsyncOperation<std::shared_ptr<PixelDataProvider>> BitmapDecoder::GetPixelDataTransformedAsync(
    BitmapPixelFormat pixelFormat, BitmapAlphaMode alphaMode, const std::shared_ptr<BitmapTransform>& transform,
    ExifOrientationMode, ColorManagementMode) {
    platform::failurePoint("BitmapDecoder.GetPixelDataTransformedAsync");
    if (pixelFormat != BitmapPixelFormat::Bgra8 && pixelFormat != BitmapPixelFormat::Rgba8)
        throw platform::hresult_error(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "only Bgra8 and Rgba8 are decoded");
    if (alphaMode != BitmapAlphaMode::Straight && alphaMode != BitmapAlphaMode::Premultiplied &&
        alphaMode != BitmapAlphaMode::Ignore)
        throw platform::hresult_invalid_argument("not an alpha mode");
    std::uint32_t w = transform ? transform->ScaledWidth() : 0;
    std::uint32_t h = transform ? transform->ScaledHeight() : 0;
    auto interpolation = transform ? transform->InterpolationMode() : BitmapInterpolationMode::Linear;
    if (std::uint64_t(w ? w : width_) * (h ? h : height_) > kMaxPixels)
        throw platform::hresult_invalid_argument("the scaled picture is too large");

    AsyncCompletion<std::shared_ptr<PixelDataProvider>> done;
    platform::scheduling::postToPool([done, encoded = encoded_, pixelFormat, alphaMode, w, h, interpolation] {
        if (done.status() != Foundation::AsyncStatus::Started) return;  // cancelled meanwhile
        try {
            done.complete(std::make_shared<PixelDataProvider>(convert(*encoded, pixelFormat, alphaMode, w, h, interpolation)));
        } catch (const std::bad_alloc&) {
            done.fail(E_OUTOFMEMORY, "not enough memory for the picture");
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    return done.operation();
}

IAsyncOperation<std::shared_ptr<PixelDataProvider>> BitmapDecoder::GetPixelDataAsync() {
    return GetPixelDataTransformedAsync(BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, nullptr,
                                        ExifOrientationMode::IgnoreExifOrientation,
                                        ColorManagementMode::DoNotColorManage);
}

}  // namespace Windows::Graphics::Imaging

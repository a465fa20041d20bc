// Windows.Graphics.Imaging: decodes a PNG picture held by a stream into pixel data,
// converted to the asked pixel format and alpha mode and scaled on the way (libpng).
//
//   auto decoding = BitmapDecoder::CreateAsync(stream);       // reads the stream from its start
//   auto decoder = co_await decoding;
//   auto transform = std::make_shared<BitmapTransform>();
//   transform->ScaledWidth(640);
//   transform->ScaledHeight(480);
//   auto pixels = decoder->GetPixelDataTransformedAsync(BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight,
//                                                       transform, ExifOrientationMode::RespectExifOrientation,
//                                                       ColorManagementMode::DoNotColorManage);
//   auto provider = co_await pixels;                          // decoded on the thread pool
//   std::vector<std::uint8_t> bgra = provider->DetachPixelData();
//
// Decoders and transforms may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/async.h"
#include "platform/base.h"
#include "platform/object.h"
#include "platform/storage/streams.h"

namespace Windows::Graphics::Imaging {

// A stream whose content no decoder understands.
constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = hr(0x88982F50);
// A pixel format or alpha mode the decoder does not produce.
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = hr(0x88982F80);

enum class BitmapPixelFormat : std::int32_t { Unknown = 0, Rgba8 = 30, Bgra8 = 87 };

// Premultiplied: colour scaled by alpha. Straight: colour as painted. Ignore: alpha
// is 255 everywhere and colour is left as painted.
enum class BitmapAlphaMode : std::int32_t { Premultiplied = 0, Straight = 1, Ignore = 2 };

// PNG pictures carry no orientation that the decoder honours: both modes decode the same.
enum class ExifOrientationMode : std::int32_t { IgnoreExifOrientation = 0, RespectExifOrientation = 1 };

// Pixels are delivered as stored (8-bit sRGB) in both modes.
enum class ColorManagementMode : std::int32_t { DoNotColorManage = 0, ColorManageToSRgb = 1 };

// Cubic and Fant scale as Linear does.
enum class BitmapInterpolationMode : std::int32_t { NearestNeighbor = 0, Linear = 1, Cubic = 2, Fant = 3 };

// How a picture is changed while it is decoded: only scaling. A scaled width or height
// of 0 (the initial value) keeps the picture's own size in that direction.
class PLATFORM_API BitmapTransform : public platform::Object {
public:
    std::uint32_t ScaledWidth() const;
    void ScaledWidth(std::uint32_t value);
    std::uint32_t ScaledHeight() const;
    void ScaledHeight(std::uint32_t value);
    BitmapInterpolationMode InterpolationMode() const;  // Linear unless set
    void InterpolationMode(BitmapInterpolationMode value);

private:
    mutable std::mutex m_;
    std::uint32_t scaledWidth_ = 0;
    std::uint32_t scaledHeight_ = 0;
    BitmapInterpolationMode interpolation_ = BitmapInterpolationMode::Linear;
};

// The decoded pixels: rows packed top to bottom, 4 bytes a pixel.
class PLATFORM_API PixelDataProvider : public platform::Object {
public:
    explicit PixelDataProvider(std::vector<std::uint8_t> pixels) : pixels_(std::move(pixels)) {}
    // Hands the pixels over without copying them; a second call gives an empty array.
    std::vector<std::uint8_t> DetachPixelData();

private:
    std::mutex m_;
    std::vector<std::uint8_t> pixels_;
};

class PLATFORM_API BitmapDecoder : public platform::Object {
public:
    // Reads everything the stream holds, from its start whatever its position, and
    // checks that it is a picture the decoder knows (WINCODEC_ERR_COMPONENTNOTFOUND when
    // not). Failure point "BitmapDecoder.CreateAsync".
    static Foundation::IAsyncOperation<std::shared_ptr<BitmapDecoder>> CreateAsync(
        const std::shared_ptr<Storage::Streams::IRandomAccessStream>& stream);

    // The picture's size, as stored.
    std::uint32_t PixelWidth() const { return width_; }
    std::uint32_t PixelHeight() const { return height_; }

    // Decodes the picture on the thread pool into the format and alpha mode, scaled as
    // the transform says (null: not scaled). E_INVALIDARG for a scaled size of more than
    // 2^28 pixels. Failure point "BitmapDecoder.GetPixelDataTransformedAsync".
    Foundation::IAsyncOperation<std::shared_ptr<PixelDataProvider>> GetPixelDataTransformedAsync(
        BitmapPixelFormat pixelFormat, BitmapAlphaMode alphaMode, const std::shared_ptr<BitmapTransform>& transform,
        ExifOrientationMode exifOrientationMode, ColorManagementMode colorManagementMode);
    // The picture as stored: Bgra8 with straight alpha, not scaled.
    Foundation::IAsyncOperation<std::shared_ptr<PixelDataProvider>> GetPixelDataAsync();

    // Made by CreateAsync.
    BitmapDecoder(std::shared_ptr<const std::vector<std::uint8_t>> encoded, std::uint32_t width, std::uint32_t height)
        : encoded_(std::move(encoded)), width_(width), height_(height) {}

private:
    std::shared_ptr<const std::vector<std::uint8_t>> encoded_;
    std::uint32_t width_;
    std::uint32_t height_;
};

}  // namespace Windows::Graphics::Imaging

// BitmapDecoder: PNG pictures from a stream into pixel data, converted and scaled.
#include <gtest/gtest.h>

#include "platform/imaging/bitmap_decoder.h"
#include "platform/testing/failures.h"
#include "platform/web/backend.h"

using namespace Windows::Graphics::Imaging;
using Windows::Storage::Streams::InMemoryRandomAccessStream;

namespace {

// A stream holding the PNG form of a picture given in straight BGRA, positioned at its end
// as a capture leaves it.
std::shared_ptr<InMemoryRandomAccessStream> pngStream(std::int32_t width, std::int32_t height,
                                                      std::vector<std::uint8_t> straightBgra) {
    platform::web::PageImage image{width, height, {}};
    // The encoder takes premultiplied pixels, as the page's picture has them.
    image.pixels = std::move(straightBgra);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            image.pixels[i + c] = std::uint8_t((unsigned(image.pixels[i + c]) * image.pixels[i + 3] + 127) / 255);
    auto png = platform::web::encodePng(image);
    auto stream = std::make_shared<InMemoryRandomAccessStream>();
    stream->write(png);
    return stream;
}

std::vector<std::uint8_t> decode(const std::shared_ptr<InMemoryRandomAccessStream>& stream, BitmapPixelFormat format,
                                 BitmapAlphaMode alpha, std::uint32_t w = 0, std::uint32_t h = 0,
                                 BitmapInterpolationMode mode = BitmapInterpolationMode::Linear) {
    auto decoder = BitmapDecoder::CreateAsync(stream).get();
    auto transform = std::make_shared<BitmapTransform>();
    transform->ScaledWidth(w);
    transform->ScaledHeight(h);
    transform->InterpolationMode(mode);
    auto provider = decoder->GetPixelDataTransformedAsync(format, alpha, transform,
                                                          ExifOrientationMode::RespectExifOrientation,
                                                          ColorManagementMode::DoNotColorManage)
                        .get();
    return provider->DetachPixelData();
}

using Bytes = std::vector<std::uint8_t>;

}  // namespace

TEST(BitmapDecoder, ReadsTheWholeStreamAndConvertsFormatAndAlpha) {
    // Opaque blue, and red at half coverage.
    const Bytes picture = {255, 0, 0, 255, 0, 0, 200, 128};
    struct Case {
        BitmapPixelFormat format;
        BitmapAlphaMode alpha;
        Bytes expected;
    };
    const Case cases[] = {
        {BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, {255, 0, 0, 255, 0, 0, 200, 128}},
        {BitmapPixelFormat::Bgra8, BitmapAlphaMode::Premultiplied, {255, 0, 0, 255, 0, 0, 100, 128}},
        {BitmapPixelFormat::Bgra8, BitmapAlphaMode::Ignore, {255, 0, 0, 255, 0, 0, 200, 255}},
        {BitmapPixelFormat::Rgba8, BitmapAlphaMode::Straight, {0, 0, 255, 255, 200, 0, 0, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format) * 10 + int(c.alpha));
        auto stream = pngStream(2, 1, picture);
        ASSERT_GT(stream->Position(), 0u) << "left at its end";
        auto decoder = BitmapDecoder::CreateAsync(stream).get();
        EXPECT_EQ(decoder->PixelWidth(), 2u);
        EXPECT_EQ(decoder->PixelHeight(), 1u);
        Bytes got = decode(stream, c.format, c.alpha);
        // The encoder stores straight colour rounded from premultiplied input: allow 1.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1) << "byte " << i;
    }
}

TEST(BitmapDecoder, ScalesWithoutBleedingColourFromTransparentPixels) {
    // 4 x 1: transparent, opaque red, opaque red, transparent.
    const Bytes picture = {0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0};
    {
        Bytes got = decode(pngStream(4, 1, picture), BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, 2, 1);
        // Each output pixel covers one transparent and one red pixel: red at half coverage.
        ASSERT_EQ(got.size(), 8u);
        EXPECT_EQ(got, (Bytes{0, 0, 255, 128, 0, 0, 255, 128}));
    }
    {
        Bytes got = decode(pngStream(4, 1, picture), BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, 2, 1,
                           BitmapInterpolationMode::NearestNeighbor);
        EXPECT_EQ(got, (Bytes{0, 0, 0, 0, 0, 0, 255, 255}));
    }
    {
        Bytes got = decode(pngStream(4, 1, picture), BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, 8, 3);
        EXPECT_EQ(got.size(), 8u * 3u * 4u) << "scaled up to exactly the asked size";
    }
}

TEST(BitmapDecoder, FailuresAndDetachingOnce) {
    auto garbage = std::make_shared<InMemoryRandomAccessStream>();
    garbage->write(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
    try {
        BitmapDecoder::CreateAsync(garbage).get();
        ADD_FAILURE() << "not a picture";
    } catch (const platform::hresult_error& e) {
        EXPECT_EQ(e.code(), WINCODEC_ERR_COMPONENTNOTFOUND);
    }

    auto stream = pngStream(1, 1, {1, 2, 3, 255});
    platform::testing::failCall("BitmapDecoder.CreateAsync", E_ACCESSDENIED);
    try {
        BitmapDecoder::CreateAsync(stream);
        ADD_FAILURE() << "failure point";
    } catch (const platform::hresult_error& e) {
        EXPECT_EQ(e.code(), E_ACCESSDENIED);
    }
    auto decoder = BitmapDecoder::CreateAsync(stream).get();
    auto huge = std::make_shared<BitmapTransform>();
    huge->ScaledWidth(1u << 15);
    huge->ScaledHeight(1u << 15);
    EXPECT_THROW(decoder->GetPixelDataTransformedAsync(BitmapPixelFormat::Bgra8, BitmapAlphaMode::Straight, huge,
                                                       ExifOrientationMode::IgnoreExifOrientation,
                                                       ColorManagementMode::DoNotColorManage),
                 platform::hresult_invalid_argument);
    auto provider = decoder->GetPixelDataAsync().get();
    EXPECT_EQ(provider->DetachPixelData(), (Bytes{1, 2, 3, 255}));
    EXPECT_TRUE(provider->DetachPixelData().empty()) << "detached once";
    platform::testing::clearAllFailures();
}

#include "platform/ui/render_target_bitmap.h"

#include <cmath>
#include <cstring>

#include "platform/ui/display.h"
#include "platform/web/backend.h"
#include "platform/web/web_view.h"

namespace Windows::UI::Xaml::Media::Imaging {

using Foundation::AsyncCompletion;
using Foundation::AsyncStatus;
using Foundation::IAsyncAction;
using Foundation::IAsyncOperation;
using platform::web::PageImage;

namespace {

std::int32_t toPixels(double dips, double scale) {
    double v = std::round(dips * scale);
    return v > 0 && v < 1e6 ? static_cast<std::int32_t>(v) : 0;
}

double known(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

// Transparent pixels of the size.
std::shared_ptr<const PageImage> blank(std::int32_t w, std::int32_t h) {
    auto out = std::make_shared<PageImage>();
    out->width = w;
    out->height = h;
    out->pixels.resize(std::size_t(w) * std::size_t(h) * 4);
    return out;
}

// The picture at w x h: itself when it has that size, else scaled (nearest neighbour).
std::shared_ptr<const PageImage> scaled(std::shared_ptr<const PageImage> from, std::int32_t w, std::int32_t h) {
    if (from->width == w && from->height == h && from->pixels.size() == std::size_t(w) * std::size_t(h) * 4) return from;
    auto out = std::const_pointer_cast<PageImage>(blank(w, h));
    if (from->width <= 0 || from->height <= 0) return out;  // nothing to show: transparent
    for (std::int32_t y = 0; y < h; ++y) {
        auto sy = static_cast<std::size_t>((std::int64_t(y) * from->height) / h);
        for (std::int32_t x = 0; x < w; ++x) {
            auto sx = static_cast<std::size_t>((std::int64_t(x) * from->width) / w);
            std::memcpy(&out->pixels[(std::size_t(y) * w + x) * 4], &from->pixels[(sy * from->width + sx) * 4], 4);
        }
    }
    return out;
}

// The pixel size of a captured page asked for at dipW x dipH: its own size when neither is
// given, a 0 filled in from its aspect ratio.
std::pair<std::int32_t, std::int32_t> capturedSize(const PageImage& image, double dipW, double dipH, double scale) {
    if (dipW <= 0 && dipH <= 0) return {image.width, image.height};
    double aspect = image.width > 0 && image.height > 0 ? double(image.height) / image.width : 1.0;
    double w = dipW > 0 ? dipW : dipH / aspect;
    double h = dipH > 0 ? dipH : dipW * aspect;
    return {toPixels(w, scale), toPixels(h, scale)};
}

// A rendered picture handed over as a buffer, without a copy.
class PictureBuffer final : public Storage::Streams::IBuffer, public Storage::Streams::IBufferByteAccess {
public:
    explicit PictureBuffer(std::shared_ptr<const PageImage> picture)
        : picture_(std::move(picture)), length_(Capacity()) {}
    std::uint32_t Capacity() const override { return picture_ ? static_cast<std::uint32_t>(picture_->pixels.size()) : 0; }
    std::uint32_t Length() const override { return length_; }
    void Length(std::uint32_t value) override {
        if (value > Capacity()) throw platform::hresult_invalid_argument("length above capacity");
        length_ = value;
    }
    HRESULT Buffer(BYTE** value) override {
        if (!value) return E_POINTER;
        *value = picture_ ? const_cast<BYTE*>(picture_->pixels.data()) : nullptr;
        return S_OK;
    }

private:
    std::shared_ptr<const PageImage> picture_;
    std::uint32_t length_;
};

}  // namespace

RenderTargetBitmap::RenderTargetBitmap() { platform::failurePoint("RenderTargetBitmap.RenderTargetBitmap"); }

const char* RenderTargetBitmap::RuntimeClassName() const { return "Windows.UI.Xaml.Media.Imaging.RenderTargetBitmap"; }

IAsyncAction RenderTargetBitmap::RenderAsync(const std::shared_ptr<UIElement>& element) { return RenderAsync(element, 0, 0); }

IAsyncAction RenderTargetBitmap::RenderAsync(const std::shared_ptr<UIElement>& element, std::int32_t scaledWidth,
                                             std::int32_t scaledHeight) {
    checkAccess();
    platform::failurePoint("RenderTargetBitmap.RenderAsync");
    if (scaledWidth < 0 || scaledHeight < 0) throw platform::hresult_invalid_argument("negative render size");
    auto target = element ? element : Window::Current()->Content();
    if (!target) throw platform::hresult_invalid_argument("nothing to render");

    const double scale = Graphics::Display::DisplayInformation::GetForCurrentView()->RawPixelsPerViewPixel();
    double elementW = 0, elementH = 0;
    if (auto fe = platform::try_as<FrameworkElement>(target)) {
        elementW = known(fe->Width());
        elementH = known(fe->Height());
    }
    // The size in device-independent pixels; a 0 is filled in from the picture's aspect ratio.
    double dipW = scaledWidth, dipH = scaledHeight;
    if (scaledWidth == 0 && scaledHeight == 0) {
        dipW = elementW;
        dipH = elementH;
    }

    auto rendered = rendered_;
    auto store = [rendered](std::int32_t w, std::int32_t h, std::shared_ptr<const PageImage> picture) {
        std::shared_ptr<const PageImage> previous;
        std::lock_guard l(rendered->m);
        rendered->width = w;
        rendered->height = h;
        previous = std::exchange(rendered->picture, std::move(picture));
    };

    auto view = platform::try_as<Controls::WebView>(target);
    if (!view) {
        double w = dipW, h = dipH;
        if (w == 0 && elementW > 0) w = h * elementW / std::max(elementH, 1.0);
        if (h == 0 && elementH > 0) h = w * elementH / std::max(elementW, 1.0);
        auto pw = toPixels(w, scale), ph = toPixels(h, scale);
        store(pw, ph, blank(pw, ph));
        return platform::completedAction();
    }

    auto capture = view->capturePage();
    AsyncCompletion<void> done;
    done.setCancelHook([capture] { capture.Cancel(); });
    capture.stateHandle()->onDone([capture, done, store, dipW, dipH, scale] {
        try {
            if (capture.Status() == AsyncStatus::Canceled) {
                done.cancel();
                return;
            }
            auto image = capture.GetResults();
            if (!image) throw platform::hresult_error(E_FAIL, "the engine gave no picture");
            auto [pw, ph] = capturedSize(*image, dipW, dipH, scale);
            store(pw, ph, scaled(std::move(image), pw, ph));
            done.complete();
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    return done.operation();
}

IAsyncOperation<std::shared_ptr<Storage::Streams::IBuffer>> RenderTargetBitmap::GetPixelsAsync() {
    checkAccess();
    platform::failurePoint("RenderTargetBitmap.GetPixelsAsync");
    std::shared_ptr<Storage::Streams::IBuffer> buffer;
    {
        std::lock_guard l(rendered_->m);
        buffer = std::make_shared<PictureBuffer>(rendered_->picture);
    }
    AsyncCompletion<std::shared_ptr<Storage::Streams::IBuffer>> done;
    done.complete(std::move(buffer));
    return done.operation();
}

std::int32_t RenderTargetBitmap::PixelWidth() const {
    checkAccess();
    std::lock_guard l(rendered_->m);
    return rendered_->width;
}

std::int32_t RenderTargetBitmap::PixelHeight() const {
    checkAccess();
    std::lock_guard l(rendered_->m);
    return rendered_->height;
}

}  // namespace Windows::UI::Xaml::Media::Imaging

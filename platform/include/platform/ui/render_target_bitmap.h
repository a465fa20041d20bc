// Windows.UI.Xaml.Media.Imaging.RenderTargetBitmap: renders an element into
// BGRA pixels with premultiplied alpha. A WebView renders as its engine's
// picture of the page; any other element as transparent pixels of its size.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/async.h"
#include "platform/storage/streams.h"
#include "platform/ui/xaml.h"

namespace platform::web {
struct PageImage;
}

namespace Windows::UI::Xaml::Media::Imaging {

class PLATFORM_API RenderTargetBitmap : public DependencyObject {
public:
    RenderTargetBitmap();
    const char* RuntimeClassName() const override;

    // Renders at the element's size. A null element renders the window's content.
    Foundation::IAsyncAction RenderAsync(const std::shared_ptr<UIElement>& element);
    // Renders at scaledWidth x scaledHeight device-independent pixels (the bitmap is that
    // times the display scale in physical pixels); with one of them 0 the other keeps the
    // element's aspect ratio, with both 0 the element's own size is used.
    Foundation::IAsyncAction RenderAsync(const std::shared_ptr<UIElement>& element, std::int32_t scaledWidth,
                                         std::int32_t scaledHeight);
    // The last rendered pixels (empty before the first render completes). The buffer holds
    // the rendered picture itself, not a copy: a picture of the page's own size is the
    // frame the page composed, which later captures of an unchanged page hand out again.
    Foundation::IAsyncOperation<std::shared_ptr<Storage::Streams::IBuffer>> GetPixelsAsync();
    std::int32_t PixelWidth() const;
    std::int32_t PixelHeight() const;

    struct Rendered {
        std::mutex m;
        std::int32_t width = 0, height = 0;
        std::shared_ptr<const platform::web::PageImage> picture;  // null before the first render
    };

private:
    std::shared_ptr<Rendered> rendered_ = std::make_shared<Rendered>();  // written when a render completes
};

}  // namespace Windows::UI::Xaml::Media::Imaging

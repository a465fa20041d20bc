// The 3D mode of a web view: the control stands off screen and the page is
// copied into a texture on the engine's device.
#pragma once

#include "core/UwpWebView.h"

namespace websurface {

class UwpWebView3D : public UwpWebView {
public:
    UwpWebView3D(std::string id, std::int32_t width, std::int32_t height, bool holoLens);
    ~UwpWebView3D() override;

protected:
    const bool holoLens;
    std::atomic<std::int32_t> height;
    std::atomic<std::int32_t> width;
};

}  // namespace websurface

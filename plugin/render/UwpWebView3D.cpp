#include "render/UwpWebView3D.h"

namespace websurface {

// Off screen: 10000 device-independent pixels to the right of the window.
UwpWebView3D::UwpWebView3D(std::string id, std::int32_t width, std::int32_t height, bool holoLens)
    : UwpWebView(std::move(id), 10000, 0, width, height, false), holoLens(holoLens), height(height), width(width) {}

UwpWebView3D::~UwpWebView3D() = default;

}  // namespace websurface

// The window and its element tree as tests see them.
#include <string>
#include <vector>

#include "platform/testing/display.h"
#include "platform/ui/xaml.h"

namespace platform::testing {

void resetWindow() {
    using namespace Windows::UI::Xaml;
    auto w = Window::Current();
    w->Content(nullptr);
}

namespace {
std::string shortName(const char* runtimeClass) {
    std::string s(runtimeClass);
    auto dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(dot + 1);
}
}  // namespace

std::string describeTree(const std::shared_ptr<Windows::UI::Xaml::DependencyObject>& element) {
    using namespace Windows::UI::Xaml;
    using namespace Windows::UI::Xaml::Controls;
    if (!element) return "null";
    std::string s = shortName(element->RuntimeClassName());
    std::vector<std::shared_ptr<DependencyObject>> inner;
    if (auto panel = std::dynamic_pointer_cast<Panel>(element)) {
        for (std::uint32_t i = 0; i < panel->Children().Size(); ++i) inner.push_back(panel->Children().GetAt(i));
    } else if (auto cc = std::dynamic_pointer_cast<ContentControl>(element)) {
        if (auto c = std::dynamic_pointer_cast<DependencyObject>(cc->Content())) inner.push_back(c);
    } else if (auto uc = std::dynamic_pointer_cast<UserControl>(element)) {
        if (auto c = uc->Content()) inner.push_back(c);
    }
    bool container = std::dynamic_pointer_cast<Panel>(element) || std::dynamic_pointer_cast<ContentControl>(element) ||
                     std::dynamic_pointer_cast<UserControl>(element);
    if (!container) return s;
    s += "(";
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (i) s += ", ";
        s += describeTree(inner[i]);
    }
    return s + ")";
}

std::string describeWindow() { return describeTree(Windows::UI::Xaml::Window::Current()->Content()); }

}  // namespace platform::testing

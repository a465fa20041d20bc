#include "platform/ui/xaml.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/ui/core.h"
#include "presenter.h"

namespace Windows::UI::Xaml {


DependencyObject::DependencyObject() { platform::ui::checkThreadAccess(); }
DependencyObject::~DependencyObject() = default;
const char* DependencyObject::RuntimeClassName() const { return "Windows.UI.Xaml.DependencyObject"; }

double DependencyObject::attachedValue(const std::string& name) const {
    checkAccess();
    auto it = attached_.find(name);
    return it == attached_.end() ? 0.0 : it->second;
}
void DependencyObject::attachedValue(const std::string& name, double value) {
    checkAccess();
    attached_[name] = value;
    platform::ui::presenter::changed();
}
std::shared_ptr<DependencyObject> DependencyObject::treeParent() const { return parent_.lock(); }
void DependencyObject::treeParent(const std::shared_ptr<DependencyObject>& parent) { parent_ = parent; }

namespace Media {

const char* Transform::RuntimeClassName() const { return "Windows.UI.Xaml.Media.Transform"; }
const char* TranslateTransform::RuntimeClassName() const { return "Windows.UI.Xaml.Media.TranslateTransform"; }
double TranslateTransform::X() const {
    checkAccess();
    return x_;
}
void TranslateTransform::X(double value) {
    checkAccess();
    x_ = value;
    platform::ui::presenter::changed();
}
double TranslateTransform::Y() const {
    checkAccess();
    return y_;
}
void TranslateTransform::Y(double value) {
    checkAccess();
    y_ = value;
    platform::ui::presenter::changed();
}

const char* Brush::RuntimeClassName() const { return "Windows.UI.Xaml.Media.Brush"; }
SolidColorBrush::SolidColorBrush(Windows::UI::Color color) : color_(color) {}
const char* SolidColorBrush::RuntimeClassName() const { return "Windows.UI.Xaml.Media.SolidColorBrush"; }
Windows::UI::Color SolidColorBrush::Color() const {
    checkAccess();
    return color_;
}
void SolidColorBrush::Color(Windows::UI::Color value) {
    checkAccess();
    color_ = value;
    platform::ui::presenter::changed();
}

std::shared_ptr<DependencyObject> VisualTreeHelper::GetParent(const std::shared_ptr<DependencyObject>& element) {
    platform::ui::checkThreadAccess();
    platform::failurePoint("VisualTreeHelper.GetParent");
    if (!element) throw platform::hresult_invalid_argument();
    return element->treeParent();
}

}  // namespace Media

const char* UIElement::RuntimeClassName() const { return "Windows.UI.Xaml.UIElement"; }
Visibility UIElement::Visibility() const {
    checkAccess();
    return visibility_;
}
void UIElement::Visibility(Xaml::Visibility value) {
    checkAccess();
    visibility_ = value;
    platform::ui::presenter::changed();
}
std::shared_ptr<Media::Transform> UIElement::RenderTransform() const {
    checkAccess();
    return renderTransform_;
}
void UIElement::RenderTransform(const std::shared_ptr<Media::Transform>& value) {
    checkAccess();
    renderTransform_ = value;
    platform::ui::presenter::changed();
}

const char* FrameworkElement::RuntimeClassName() const { return "Windows.UI.Xaml.FrameworkElement"; }
double FrameworkElement::Width() const {
    checkAccess();
    return width_;
}
void FrameworkElement::Width(double value) {
    checkAccess();
    platform::failurePoint("FrameworkElement.Width");
    if (value < 0) throw platform::hresult_invalid_argument();
    width_ = value;
    platform::ui::presenter::changed();
    onSizeChanged();
}
double FrameworkElement::Height() const {
    checkAccess();
    return height_;
}
void FrameworkElement::Height(double value) {
    checkAccess();
    platform::failurePoint("FrameworkElement.Height");
    if (value < 0) throw platform::hresult_invalid_argument();
    height_ = value;
    platform::ui::presenter::changed();
    onSizeChanged();
}
HorizontalAlignment FrameworkElement::HorizontalAlignment() const {
    checkAccess();
    return horizontal_;
}
void FrameworkElement::HorizontalAlignment(Xaml::HorizontalAlignment value) {
    checkAccess();
    horizontal_ = value;
    platform::ui::presenter::changed();
}
VerticalAlignment FrameworkElement::VerticalAlignment() const {
    checkAccess();
    return vertical_;
}
void FrameworkElement::VerticalAlignment(Xaml::VerticalAlignment value) {
    checkAccess();
    vertical_ = value;
    platform::ui::presenter::changed();
}
platform::hstring FrameworkElement::Name() const {
    checkAccess();
    return name_;
}
void FrameworkElement::Name(const platform::hstring& value) {
    checkAccess();
    name_ = value;
}
double FrameworkElement::ActualWidth() const {
    checkAccess();
    return actualWidth_;
}
double FrameworkElement::ActualHeight() const {
    checkAccess();
    return actualHeight_;
}
void FrameworkElement::setActualSize(double width, double height) {
    checkAccess();
    actualWidth_ = width;
    actualHeight_ = height;
}

namespace {
void forEachChild(const std::shared_ptr<DependencyObject>& element,
                  const std::function<void(const std::shared_ptr<DependencyObject>&)>& visit) {
    using namespace Controls;
    if (auto panel = std::dynamic_pointer_cast<Panel>(element)) {
        auto& children = panel->Children();
        for (std::uint32_t i = 0; i < children.Size(); ++i) visit(children.GetAt(i));
    } else if (auto cc = std::dynamic_pointer_cast<ContentControl>(element)) {
        if (auto c = std::dynamic_pointer_cast<DependencyObject>(cc->Content())) visit(c);
    } else if (auto uc = std::dynamic_pointer_cast<UserControl>(element)) {
        if (auto c = uc->Content()) visit(c);
    }
}

std::shared_ptr<DependencyObject> findNamed(const std::shared_ptr<DependencyObject>& element,
                                            const platform::hstring& name) {
    if (auto fe = std::dynamic_pointer_cast<FrameworkElement>(element); fe && fe->Name() == name) return element;
    std::shared_ptr<DependencyObject> found;
    forEachChild(element, [&](const std::shared_ptr<DependencyObject>& child) {
        if (!found) found = findNamed(child, name);
    });
    return found;
}
}  // namespace

std::shared_ptr<DependencyObject> FrameworkElement::FindName(const platform::hstring& name) {
    checkAccess();
    if (name.empty()) return nullptr;
    return findNamed(shared_from_this(), name);
}

namespace Controls {

// ---------------------------------------------------------------------------
// Children

std::uint32_t UIElementCollection::Size() const {
    platform::ui::checkThreadAccess();
    return static_cast<std::uint32_t>(items_.size());
}
std::shared_ptr<UIElement> UIElementCollection::GetAt(std::uint32_t index) const {
    platform::ui::checkThreadAccess();
    if (index >= items_.size()) throw platform::hresult_error(E_BOUNDS);
    return items_[index];
}
bool UIElementCollection::IndexOf(const std::shared_ptr<UIElement>& element, std::uint32_t& index) const {
    platform::ui::checkThreadAccess();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == element) {
            index = static_cast<std::uint32_t>(i);
            return true;
        }
    }
    index = 0;
    return false;
}
void UIElementCollection::Append(const std::shared_ptr<UIElement>& element) { InsertAt(Size(), element); }
void UIElementCollection::InsertAt(std::uint32_t index, const std::shared_ptr<UIElement>& element) {
    platform::ui::checkThreadAccess();
    platform::failurePoint("UIElementCollection.InsertAt");
    if (!element) throw platform::hresult_invalid_argument();
    if (index > items_.size()) throw platform::hresult_error(E_BOUNDS);
    if (element->treeParent()) throw platform::hresult_invalid_argument("Element is already the child of another element.");
    items_.insert(items_.begin() + index, element);
    element->treeParent(owner_->shared_from_this());
    platform::ui::presenter::changed();
}
void UIElementCollection::RemoveAt(std::uint32_t index) {
    platform::ui::checkThreadAccess();
    platform::failurePoint("UIElementCollection.RemoveAt");
    if (index >= items_.size()) throw platform::hresult_error(E_BOUNDS);
    items_[index]->treeParent(nullptr);
    items_.erase(items_.begin() + index);
    platform::ui::presenter::changed();
}
void UIElementCollection::orphanAll() noexcept {
    for (auto& e : items_) e->treeParent(nullptr);
}
void UIElementCollection::Clear() {
    platform::ui::checkThreadAccess();
    for (auto& e : items_) e->treeParent(nullptr);
    items_.clear();
    platform::ui::presenter::changed();
}

// ---------------------------------------------------------------------------
// Controls and panels

const char* Control::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.Control"; }

Panel::Panel() = default;
Panel::~Panel() {
    // Children outlive the panel only as orphans.
    children_.orphanAll();
}
const char* Panel::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.Panel"; }
UIElementCollection& Panel::Children() {
    checkAccess();
    return children_;
}
std::shared_ptr<Media::Brush> Panel::Background() const {
    checkAccess();
    return background_;
}
void Panel::Background(const std::shared_ptr<Media::Brush>& value) {
    checkAccess();
    background_ = value;
    platform::ui::presenter::changed();
}

const char* StackPanel::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.StackPanel"; }
const char* Grid::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.Grid"; }
const char* Canvas::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.Canvas"; }
double Canvas::GetLeft(const std::shared_ptr<UIElement>& element) { return element->attachedValue("Canvas.Left"); }
void Canvas::SetLeft(const std::shared_ptr<UIElement>& element, double value) {
    element->attachedValue("Canvas.Left", value);
}
double Canvas::GetTop(const std::shared_ptr<UIElement>& element) { return element->attachedValue("Canvas.Top"); }
void Canvas::SetTop(const std::shared_ptr<UIElement>& element, double value) {
    element->attachedValue("Canvas.Top", value);
}
SwapChainPanel::SwapChainPanel() : swapChain_(std::make_shared<Controls::SwapChain>()) {}
const char* SwapChainPanel::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.SwapChainPanel"; }



const char* Image::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.Image"; }
platform::hstring Image::Source() const {
    checkAccess();
    return source_;
}
void Image::Source(const platform::hstring& uri) {
    checkAccess();
    source_ = uri;
    platform::ui::presenter::changed();
}

namespace {
// Content links the content element to its holder so that GetParent finds it.
template <class T>
void relink(DependencyObject* holder, const std::shared_ptr<T>& old, const std::shared_ptr<T>& now) {
    if (auto o = std::dynamic_pointer_cast<DependencyObject>(old)) o->treeParent(nullptr);
    if (auto n = std::dynamic_pointer_cast<DependencyObject>(now)) {
        if (n->treeParent()) throw platform::hresult_invalid_argument("Element is already the child of another element.");
        n->treeParent(holder->shared_from_this());
    }
}
}  // namespace

const char* ContentControl::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.ContentControl"; }
std::shared_ptr<platform::Object> ContentControl::Content() const {
    checkAccess();
    return content_;
}
void ContentControl::Content(const std::shared_ptr<platform::Object>& value) {
    checkAccess();
    if (value == content_) return;
    relink(this, content_, value);
    content_ = value;
    platform::ui::presenter::changed();
}

const char* UserControl::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.UserControl"; }
std::shared_ptr<UIElement> UserControl::Content() const {
    checkAccess();
    return content_;
}
void UserControl::Content(const std::shared_ptr<UIElement>& value) {
    checkAccess();
    if (value == content_) return;
    relink(this, content_, value);
    content_ = value;
    platform::ui::presenter::changed();
}

const char* Page::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.Page"; }
std::shared_ptr<Controls::Frame> Page::Frame() const {
    checkAccess();
    return frame_.lock();
}
Navigation::NavigationCacheMode Page::NavigationCacheMode() const {
    checkAccess();
    return cacheMode_;
}
void Page::NavigationCacheMode(Navigation::NavigationCacheMode value) {
    checkAccess();
    cacheMode_ = value;
}

namespace {
std::mutex pageTypesMutex;
std::unordered_map<std::string, Frame::PageFactory>& pageTypes() {
    static auto* m = new std::unordered_map<std::string, Frame::PageFactory>();
    return *m;
}
}  // namespace

const char* Frame::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.Frame"; }
void Frame::RegisterPageType(const std::string& typeName, PageFactory factory) {
    std::lock_guard l(pageTypesMutex);
    pageTypes()[typeName] = std::move(factory);
}
bool Frame::Navigate(const std::string& pageTypeName, const std::shared_ptr<platform::Object>& parameter) {
    checkAccess();
    platform::failurePoint("Frame.Navigate");
    PageFactory factory;
    {
        std::lock_guard l(pageTypesMutex);
        auto it = pageTypes().find(pageTypeName);
        if (it == pageTypes().end()) return false;
        factory = it->second;
    }
    auto page = factory();
    if (!page) return false;
    page->frame_ = std::static_pointer_cast<Controls::Frame>(shared_from_this());
    Content(page);
    page->OnNavigatedTo(parameter);
    return true;
}

}  // namespace Controls

// ---------------------------------------------------------------------------
// Window

namespace {
std::shared_ptr<Window>& currentWindow() {
    static auto* w = new std::shared_ptr<Window>();
    return *w;
}
}  // namespace

std::shared_ptr<Window> Window::Current() {
    platform::ui::checkThreadAccess();
    platform::failurePoint("Window.Current");
    auto& w = currentWindow();
    if (!w) w = std::make_shared<Window>();
    return w;
}
std::shared_ptr<UIElement> Window::Content() const {
    platform::ui::checkThreadAccess();
    platform::failurePoint("Window.Content");
    return content_;
}
void Window::Content(const std::shared_ptr<UIElement>& value) {
    platform::ui::checkThreadAccess();
    platform::failurePoint("Window.SetContent");
    if (value && value != content_ && value->treeParent())
        throw platform::hresult_invalid_argument("Element is already the child of another element.");
    content_ = value;
    platform::ui::presenter::changed();
}
std::shared_ptr<Windows::UI::Core::CoreWindow> Window::CoreWindow() const {
    platform::ui::checkThreadAccess();
    return Windows::UI::Core::CoreWindow::GetForCurrentThread();
}
void Window::Activate() {
    platform::ui::checkThreadAccess();
    platform::failurePoint("Window.Activate");
    visible_ = true;
    ++activations_;
    platform::ui::presenter::changed();
}
bool Window::Visible() const {
    platform::ui::checkThreadAccess();
    return visible_;
}
Foundation::Rect Window::Bounds() const {
    platform::ui::checkThreadAccess();
    return bounds_;
}
platform::event_token Window::SizeChanged(
    std::function<void(const std::shared_ptr<platform::Object>&, const std::shared_ptr<WindowSizeChangedEventArgs>&)> handler) {
    platform::ui::checkThreadAccess();
    return sizeChanged_.add(std::move(handler));
}
void Window::SizeChanged(platform::event_token token) {
    platform::ui::checkThreadAccess();
    sizeChanged_.remove(token);
}
void Window::setBounds(Foundation::Rect bounds) {
    platform::ui::checkThreadAccess();
    bounds_ = bounds;
    auto args = std::make_shared<WindowSizeChangedEventArgs>();
    args->Size = {bounds.Width, bounds.Height};
    sizeChanged_(std::static_pointer_cast<platform::Object>(currentWindow()), args);
}

}  // namespace Windows::UI::Xaml

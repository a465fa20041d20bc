// The XAML element tree: elements, panels, content controls, transforms,
// brushes and the window. Every member must be used on the UI thread; off it
// the platform's wrong-thread error is raised.
#pragma once

#include <cmath>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base.h"
#include "platform/object.h"
#include "platform/ui/core.h"

namespace Windows::UI::Core {
class CoreWindow;
}

namespace Windows::UI {

struct Color {
    std::uint8_t A = 0, R = 0, G = 0, B = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Colors {
    static Color Transparent() { return {0, 255, 255, 255}; }
    static Color Black() { return {255, 0, 0, 0}; }
    static Color White() { return {255, 255, 255, 255}; }
};

}  // namespace Windows::UI

namespace Windows::UI::Xaml {

enum class Visibility { Visible = 0, Collapsed = 1 };
// How an element got the keyboard focus (Unfocused: it has none).
enum class FocusState { Unfocused = 0, Pointer = 1, Keyboard = 2, Programmatic = 3 };
enum class HorizontalAlignment { Left = 0, Center = 1, Right = 2, Stretch = 3 };
enum class VerticalAlignment { Top = 0, Center = 1, Bottom = 2, Stretch = 3 };

class PLATFORM_API DependencyObject : public platform::Object, public std::enable_shared_from_this<DependencyObject> {
public:
    DependencyObject();
    ~DependencyObject() override;
    DependencyObject(const DependencyObject&) = delete;
    DependencyObject& operator=(const DependencyObject&) = delete;

    // The runtime class name, e.g. "Windows.UI.Xaml.Controls.StackPanel".
    virtual const char* RuntimeClassName() const;

    // Attached property values (Canvas.Left, Canvas.Top), by name.
    double attachedValue(const std::string& name) const;
    void attachedValue(const std::string& name, double value);

    // The element this one is a child or the content of (null when none); the tree's own link.
    std::shared_ptr<DependencyObject> treeParent() const;
    void treeParent(const std::shared_ptr<DependencyObject>& parent);

protected:
    void checkAccess() const { platform::ui::checkThreadAccess(); }

private:
    std::map<std::string, double> attached_;
    std::weak_ptr<DependencyObject> parent_;
};

namespace Media {

class PLATFORM_API Transform : public DependencyObject {
public:
    const char* RuntimeClassName() const override;
};

class PLATFORM_API TranslateTransform : public Transform {
public:
    const char* RuntimeClassName() const override;
    double X() const;
    void X(double value);
    double Y() const;
    void Y(double value);

private:
    double x_ = 0, y_ = 0;
};

class PLATFORM_API Brush : public DependencyObject {
public:
    const char* RuntimeClassName() const override;
};

class PLATFORM_API SolidColorBrush : public Brush {
public:
    SolidColorBrush() = default;
    explicit SolidColorBrush(Windows::UI::Color color);
    const char* RuntimeClassName() const override;
    Windows::UI::Color Color() const;
    void Color(Windows::UI::Color value);

private:
    Windows::UI::Color color_{};
};

}  // namespace Media

class PLATFORM_API UIElement : public DependencyObject {
public:
    const char* RuntimeClassName() const override;
    Xaml::Visibility Visibility() const;
    void Visibility(Xaml::Visibility value);
    std::shared_ptr<Media::Transform> RenderTransform() const;
    void RenderTransform(const std::shared_ptr<Media::Transform>& value);

private:
    Xaml::Visibility visibility_ = Xaml::Visibility::Visible;
    std::shared_ptr<Media::Transform> renderTransform_;
};

class PLATFORM_API FrameworkElement : public UIElement {
public:
    const char* RuntimeClassName() const override;
    double Width() const;  // NaN until set
    void Width(double value);
    double Height() const;
    void Height(double value);
    Xaml::HorizontalAlignment HorizontalAlignment() const;
    void HorizontalAlignment(Xaml::HorizontalAlignment value);
    Xaml::VerticalAlignment VerticalAlignment() const;
    void VerticalAlignment(Xaml::VerticalAlignment value);
    platform::hstring Name() const;
    void Name(const platform::hstring& value);
    // The element of this name in this element's subtree (itself included), or null.
    std::shared_ptr<DependencyObject> FindName(const platform::hstring& name);
    // The size the window's layout gave the element; 0 before it has been laid out.
    double ActualWidth() const;
    double ActualHeight() const;
    void setActualSize(double width, double height);  // the window's layout

protected:
    // Lets a control follow its size (the web view resizes its page).
    virtual void onSizeChanged() {}

private:
    double width_ = NAN, height_ = NAN;
    double actualWidth_ = 0, actualHeight_ = 0;
    Xaml::HorizontalAlignment horizontal_ = Xaml::HorizontalAlignment::Stretch;
    Xaml::VerticalAlignment vertical_ = Xaml::VerticalAlignment::Stretch;
    platform::hstring name_;
};

namespace Navigation {
enum class NavigationCacheMode : std::int32_t { Disabled = 0, Required = 1, Enabled = 2 };
}

namespace Controls {

class Panel;

// The children of a panel. Owns the children; an element can have one parent only.
class PLATFORM_API UIElementCollection {
public:
    explicit UIElementCollection(Panel* owner) : owner_(owner) {}
    std::uint32_t Size() const;
    std::shared_ptr<UIElement> GetAt(std::uint32_t index) const;  // E_BOUNDS past the end
    bool IndexOf(const std::shared_ptr<UIElement>& element, std::uint32_t& index) const;
    void Append(const std::shared_ptr<UIElement>& element);
    void InsertAt(std::uint32_t index, const std::shared_ptr<UIElement>& element);
    void RemoveAt(std::uint32_t index);
    void Clear();

private:
    friend class Panel;
    void orphanAll() noexcept;
    Panel* owner_;
    std::vector<std::shared_ptr<UIElement>> items_;
};

class PLATFORM_API Control : public FrameworkElement {
public:
    const char* RuntimeClassName() const override;
};

class PLATFORM_API Panel : public FrameworkElement {
public:
    Panel();
    ~Panel() override;
    const char* RuntimeClassName() const override;
    UIElementCollection& Children();
    std::shared_ptr<Media::Brush> Background() const;
    void Background(const std::shared_ptr<Media::Brush>& value);

private:
    friend class UIElementCollection;
    UIElementCollection children_{this};
    std::shared_ptr<Media::Brush> background_;
};

class PLATFORM_API StackPanel : public Panel {
public:
    const char* RuntimeClassName() const override;
};

class PLATFORM_API Grid : public Panel {
public:
    const char* RuntimeClassName() const override;
};

class PLATFORM_API Canvas : public Panel {
public:
    const char* RuntimeClassName() const override;
    static double GetLeft(const std::shared_ptr<UIElement>& element);
    static void SetLeft(const std::shared_ptr<UIElement>& element, double value);
    static double GetTop(const std::shared_ptr<UIElement>& element);
    static void SetTop(const std::shared_ptr<UIElement>& element, double value);
};

using SwapChain = Windows::UI::Core::SwapChain;

class PLATFORM_API SwapChainPanel : public Grid {
public:
    SwapChainPanel();
    const char* RuntimeClassName() const override;
    // The panel's swap chain; the same object for the panel's life.
    std::shared_ptr<Controls::SwapChain> SwapChain() const { return swapChain_; }

private:
    std::shared_ptr<Controls::SwapChain> swapChain_;
};

class PLATFORM_API Image : public FrameworkElement {
public:
    const char* RuntimeClassName() const override;
    platform::hstring Source() const;
    void Source(const platform::hstring& uri);

private:
    platform::hstring source_;
};

// A control showing one piece of content (any runtime object).
class PLATFORM_API ContentControl : public Control {
public:
    const char* RuntimeClassName() const override;
    std::shared_ptr<platform::Object> Content() const;
    void Content(const std::shared_ptr<platform::Object>& value);

private:
    std::shared_ptr<platform::Object> content_;
};

class Frame;

class PLATFORM_API UserControl : public Control {
public:
    const char* RuntimeClassName() const override;
    std::shared_ptr<UIElement> Content() const;
    void Content(const std::shared_ptr<UIElement>& value);

private:
    std::shared_ptr<UIElement> content_;
};

class PLATFORM_API Page : public UserControl {
public:
    const char* RuntimeClassName() const override;
    std::shared_ptr<Controls::Frame> Frame() const;
    Navigation::NavigationCacheMode NavigationCacheMode() const;
    void NavigationCacheMode(Navigation::NavigationCacheMode value);

protected:
    friend class Controls::Frame;
    // Called by the frame after it has shown the page; parameter may be null.
    virtual void OnNavigatedTo(const std::shared_ptr<platform::Object>& parameter) {}

private:
    std::weak_ptr<Controls::Frame> frame_;
    Navigation::NavigationCacheMode cacheMode_ = Navigation::NavigationCacheMode::Disabled;
};

// Shows pages, made by type name through the page type table.
class PLATFORM_API Frame : public ContentControl {
public:
    const char* RuntimeClassName() const override;
    using PageFactory = std::function<std::shared_ptr<Page>()>;
    static void RegisterPageType(const std::string& typeName, PageFactory factory);
    // False when the type is unknown; errors of the page's construction propagate.
    bool Navigate(const std::string& pageTypeName, const std::shared_ptr<platform::Object>& parameter = nullptr);
};

}  // namespace Controls

namespace Media {
struct PLATFORM_API VisualTreeHelper {
    // The element's parent in the tree, or null.
    static std::shared_ptr<DependencyObject> GetParent(const std::shared_ptr<DependencyObject>& element);
};
}  // namespace Media

struct WindowSizeChangedEventArgs {
    Foundation::Size Size;
};

// The application's one window.
class PLATFORM_API Window : public platform::Object {
public:
    static std::shared_ptr<Window> Current();  // UI thread only
    std::shared_ptr<UIElement> Content() const;
    void Content(const std::shared_ptr<UIElement>& value);
    std::shared_ptr<Windows::UI::Core::CoreWindow> CoreWindow() const;
    void Activate();
    bool Visible() const;
    Foundation::Rect Bounds() const;
    platform::event_token SizeChanged(std::function<void(const std::shared_ptr<platform::Object>&, const std::shared_ptr<WindowSizeChangedEventArgs>&)> handler);
    void SizeChanged(platform::event_token token);

    // Stand-in controls (tests, hosts): resize the window and raise SizeChanged.
    void setBounds(Foundation::Rect bounds);
    int activationCount() const { return activations_; }
    std::size_t sizeChangedHandlerCount() const { return sizeChanged_.size(); }

private:
    std::shared_ptr<UIElement> content_;
    bool visible_ = false;
    int activations_ = 0;
    Foundation::Rect bounds_{0, 0, 1280, 720};
    platform::event<const std::shared_ptr<platform::Object>&, const std::shared_ptr<WindowSizeChangedEventArgs>&> sizeChanged_;
};

}  // namespace Windows::UI::Xaml

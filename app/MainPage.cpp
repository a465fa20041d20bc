#include "MainPage.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "App.h"
#include "platform/activation.h"
#include "platform/object_box.h"
#include "platform/system/threading.h"
#include "platform/win32/fileapi.h"

namespace Corvane_Atelier {

using namespace Windows::UI::Xaml;
using namespace Windows::UI::Xaml::Controls;
using Windows::ApplicationModel::Activation::SplashScreen;
using Windows::UI::Core::CoreDispatcher;
using Windows::UI::Core::CoreDispatcherPriority;
using Windows::UI::Core::CoreWindow;

namespace {
platform::com_ptr<UnityPlayer::IAppCallbacksStatics> appCallbacksStatics() {
    return platform::activation::getActivationFactory<UnityPlayer::IAppCallbacksStatics>(UnityPlayer::AppCallbacksClassName);
}
}  // namespace

platform::com_ptr<UnityPlayer::IAppCallbacks> GetSharedAppCallbacks() {
    platform::com_ptr<UnityPlayer::IAppCallbacks> instance;
    platform::check_hresult(appCallbacksStatics()->get_Instance(instance.put()));
    return instance;
}

void MainPage::InitializeComponent() {
    Application::LoadComponent(shared_from_this(),
                               std::make_shared<Windows::Foundation::Uri>(platform::hstring(u"ms-appx:///MainPage.xaml")));
    enginePanel = platform::as<SwapChainPanel>(FindName(u"enginePanel"));
    splashBackdrop = platform::as<Canvas>(FindName(u"splashBackdrop"));
    splashImage = platform::as<Image>(FindName(u"splashImage"));
}

MainPage::MainPage() = default;

std::shared_ptr<MainPage> MainPage::Create() {
    auto page = platform::make<MainPage>();
    page->Construct();
    return page;
}

void MainPage::Construct() {
    InitializeComponent();
    NavigationCacheMode(Navigation::NavigationCacheMode::Required);
    auto engine = GetSharedAppCallbacks();
    bool windowOnly = false;
    platform::check_hresult(appCallbacksStatics()->IsWindowOnly(&windowOnly));
    if (windowOnly) {
        platform::check_hresult(engine->SetCoreWindowEvents(platform::box(Window::Current()->CoreWindow()).get()));
        return;
    }

    std::weak_ptr<MainPage> weak = std::static_pointer_cast<MainPage>(shared_from_this());
    auto handler = UnityPlayer::makeRenderingStartedHandler([weak] {
        auto page = weak.lock();
        if (!page) throw platform::hresult_error(RPC_E_DISCONNECTED);
        page->HideSplashOnRenderingStarted();
    });
    platform::check_hresult(engine->add_RenderingStarted(handler.get(), &renderingStartedToken));
    platform::check_hresult(engine->SetSwapChainPanel(platform::box(enginePanel).get()));
    platform::check_hresult(engine->SetCoreWindow(platform::box(Window::Current()->CoreWindow()).get()));
    platform::check_hresult(engine->InitializeD3DXAML());

    activationSplash = platform::as<App>(Application::Current())->activationSplash;

    auto self = std::static_pointer_cast<MainPage>(shared_from_this());
    auto dispatcher = CoreWindow::GetForCurrentThread()->Dispatcher();
    Windows::System::Threading::ThreadPool::RunAsync(
        [self, dispatcher](const Windows::Foundation::IAsyncAction&) { ReadSplashBackgroundFromManifest(self, dispatcher); });

    PlaceSplashImage();
    std::weak_ptr<MainPage> sized = self;
    sizeChangedToken = Window::Current()->SizeChanged([sized](auto&&, auto&&) {
        if (auto page = sized.lock()) page->PlaceSplashImage();
    });
}

void MainPage::OnNavigatedTo(const std::shared_ptr<platform::Object>& parameter) {
    if (auto splash = std::dynamic_pointer_cast<SplashScreen>(parameter)) activationSplash = splash;
    PlaceSplashImage();
}

void MainPage::PlaceSplashImage() {
    if (!activationSplash) return;
    splashImageRect = activationSplash->ImageLocation();
    Canvas::SetLeft(splashImage, splashImageRect.X);
    Canvas::SetTop(splashImage, splashImageRect.Y);
    splashImage->Height(splashImageRect.Height);
    splashImage->Width(splashImageRect.Width);
}

std::optional<MainPage::SplashColour> MainPage::SplashColourFromManifest(std::string_view text) {
    auto splash = text.find("SplashScreen");
    if (splash == std::string_view::npos) return std::nullopt;
    auto key = text.find("BackgroundColor", splash);
    if (key == std::string_view::npos) return std::nullopt;
    auto open = text.find('"', key);
    if (open == std::string_view::npos || open + 1 >= text.size()) return std::nullopt;
    auto close = text.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string value(text.substr(open + 1, close - open - 1));

    SplashColour colour;
    if (value == "transparent") {
        colour.transparent = true;
        return colour;
    }
    if (value.empty() || value[0] != '#') return std::nullopt;
    // A signed 32-bit base-16 number: white space, a sign and "0x" accepted; it stops at
    // the first character that is no digit. No digit, or out of range: no colour.
    const char* digits = value.c_str() + 1;
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(digits, &end, 16);
    if (end == digits || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return std::nullopt;
    auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(number));
    colour.red = static_cast<std::uint8_t>(bits >> 16);
    colour.green = static_cast<std::uint8_t>(bits >> 8);
    colour.blue = static_cast<std::uint8_t>(bits);
    return colour;
}

void MainPage::ReadSplashBackgroundFromManifest(std::shared_ptr<MainPage> page, std::shared_ptr<CoreDispatcher> dispatcher) {
    HANDLE file = CreateFile2(u"AppxManifest.xml", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};

    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > 0xFFFFFFFFll) return;
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read < bytes.size()) return;

    auto colour = SplashColourFromManifest(bytes);
    if (!colour) return;
    dispatcher->RunAsync(CoreDispatcherPriority::High, [page, colour = *colour] { page->ApplySplashBackdropColour(colour); });
}

void MainPage::ApplySplashBackdropColour(SplashColour colour) {
    Windows::UI::Color c{static_cast<std::uint8_t>(colour.transparent ? 0 : 255), colour.red, colour.green, colour.blue};
    splashBackdrop->Background(std::make_shared<Media::SolidColorBrush>(c));
}

void MainPage::HideSplashOnRenderingStarted() {
    std::uint32_t index = 0;
    if (enginePanel->Children().IndexOf(splashBackdrop, index)) enginePanel->Children().RemoveAt(index);
    if (sizeChangedToken) {
        Window::Current()->SizeChanged(sizeChangedToken);
        sizeChangedToken = {};
    }
}

MainPage::~MainPage() {
    // A destructor cannot pass a platform error on; a failing removal is dropped.
    try {
        if (renderingStartedToken.value) {
            platform::check_hresult(GetSharedAppCallbacks()->remove_RenderingStarted(renderingStartedToken));
            renderingStartedToken = {};
        }
    } catch (...) {
    }
    try {
        if (sizeChangedToken) {
            Window::Current()->SizeChanged(sizeChangedToken);
            sizeChangedToken = {};
        }
    } catch (...) {
    }
    activationSplash = nullptr;
    splashImage = nullptr;
    splashBackdrop = nullptr;
    enginePanel = nullptr;
}

}  // namespace Corvane_Atelier

// The application's only page: hands the engine its window and swap-chain panel and
// covers the window with the extended splash screen until the engine renders.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "UnityPlayer/AppCallbacks.h"
#include "platform/object.h"
#include "platform/ui/application.h"
#include "platform/ui/core.h"
#include "platform/ui/xaml.h"

namespace Corvane_Atelier {

class MainPage : public Windows::UI::Xaml::Controls::Page {
public:
    // Made by the page type's factory: the object first, then the steps of construction,
    // which need the page's own reference (its markup, its weak handler, its work item).
    static std::shared_ptr<MainPage> Create();
    MainPage();
    ~MainPage() override;

    static constexpr const char* RuntimeClass = "Corvane_Atelier.MainPage";
    const char* RuntimeClassName() const override { return RuntimeClass; }

    // The colour the manifest gives the splash background.
    struct SplashColour {
        std::uint8_t red = 0, green = 0, blue = 0;
        bool transparent = false;
    };
    // The colour of a manifest's text, or nothing when it gives none that converts.
    static std::optional<SplashColour> SplashColourFromManifest(std::string_view manifest);

protected:
    void OnNavigatedTo(const std::shared_ptr<platform::Object>& parameter) override;

private:
    void Construct();
    void InitializeComponent();
    void PlaceSplashImage();
    static void ReadSplashBackgroundFromManifest(std::shared_ptr<MainPage> page,
                                                 std::shared_ptr<Windows::UI::Core::CoreDispatcher> dispatcher);
    void ApplySplashBackdropColour(SplashColour colour);
    void HideSplashOnRenderingStarted();

    std::shared_ptr<Windows::UI::Xaml::Controls::SwapChainPanel> enginePanel;
    std::shared_ptr<Windows::UI::Xaml::Controls::Canvas> splashBackdrop;
    std::shared_ptr<Windows::UI::Xaml::Controls::Image> splashImage;

    std::shared_ptr<Windows::ApplicationModel::Activation::SplashScreen> activationSplash;
    Windows::Foundation::Rect splashImageRect{};
    UnityPlayer::EventRegistrationToken renderingStartedToken{};
    platform::event_token sizeChangedToken{};
};

// The engine's shared application object.
platform::com_ptr<UnityPlayer::IAppCallbacks> GetSharedAppCallbacks();

}  // namespace Corvane_Atelier

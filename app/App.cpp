#include "App.h"

#include "MainPage.h"

#include "platform/activation.h"
#include "platform/ui/display.h"
#include "platform/ui/xaml.h"

namespace Corvane_Atelier {

using namespace Windows::ApplicationModel::Activation;
using namespace Windows::UI::Xaml;

App::App() {
    ApplyDisplayPreferences();
    CreateAppCallbacks();
}

void App::ApplyDisplayPreferences() {
    Windows::Graphics::Display::DisplayInformation::AutoRotationPreferences(
        Windows::Graphics::Display::DisplayOrientations::Landscape);
    Windows::UI::ViewManagement::ApplicationView::PreferredLaunchWindowingMode(
        Windows::UI::ViewManagement::ApplicationViewWindowingMode::FullScreen);
}

void App::CreateAppCallbacks() {
    auto factory = platform::activation::getActivationFactory<IActivationFactory>(UnityPlayer::AppCallbacksClassName);
    platform::com_ptr<IInspectable> instance;
    platform::check_hresult(factory->ActivateInstance(instance.put()));
    engineCallbacks = instance.as<UnityPlayer::IAppCallbacks>();
}

void App::OnLaunched(const std::shared_ptr<LaunchActivatedEventArgs>& args) {
    activationSplash = args->SplashScreen();
    StartEngineWithArguments(args->Arguments());
}

void App::OnActivated(const std::shared_ptr<IActivatedEventArgs>& args) {
    std::u16string arguments;
    if (args->Kind() == ActivationKind::Protocol) {
        auto protocol = platform::as<ProtocolActivatedEventArgs>(args);
        activationSplash = args->SplashScreen();
        arguments = u"Uri=";
        arguments += protocol->Uri()->AbsoluteUri().view();
    }
    StartEngineWithArguments(platform::hstring(arguments));
}

void App::OnFileActivated(const std::shared_ptr<FileActivatedEventArgs>& args) {
    activationSplash = args->SplashScreen();
    std::u16string arguments = u"File=";
    const auto& files = args->Files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) arguments += u';';
        arguments += files[i]->Path().view();
    }
    StartEngineWithArguments(platform::hstring(arguments));
}

void App::StartEngineWithArguments(const platform::hstring& arguments) {
    platform::check_hresult(engineCallbacks->SetAppArguments(arguments.get()));
    auto window = Window::Current();
    auto rootFrame = platform::as<Controls::Frame>(window->Content());
    if (!rootFrame) {
        bool initialized = false;
        platform::check_hresult(engineCallbacks->IsInitialized(&initialized));
        if (!initialized) {
            rootFrame = std::make_shared<Controls::Frame>();
            window->Content(rootFrame);
            rootFrame->Navigate("Corvane_Atelier.MainPage");
        }
    }
    window->Activate();
}

void RegisterXamlTypes() {
    Controls::Frame::RegisterPageType(MainPage::RuntimeClass,
                                      []() -> std::shared_ptr<Controls::Page> { return MainPage::Create(); });
}

}  // namespace Corvane_Atelier

// The application class of Corvane Atelier: display preferences, the engine runtime
// object, and every activation's argument string for the engine.
#pragma once

#include <memory>

#include "UnityPlayer/AppCallbacks.h"
#include "platform/ui/application.h"

namespace Corvane_Atelier {

class App : public Windows::UI::Xaml::Application {
public:
    App();

    static constexpr const char* RuntimeClass = "Corvane_Atelier.App";

    // The splash screen of the newest launch, protocol or file activation; null before one.
    std::shared_ptr<Windows::ApplicationModel::Activation::SplashScreen> activationSplash;

protected:
    void OnLaunched(const std::shared_ptr<Windows::ApplicationModel::Activation::LaunchActivatedEventArgs>& args) override;
    void OnActivated(const std::shared_ptr<Windows::ApplicationModel::Activation::IActivatedEventArgs>& args) override;
    void OnFileActivated(const std::shared_ptr<Windows::ApplicationModel::Activation::FileActivatedEventArgs>& args) override;

private:
    static void ApplyDisplayPreferences();
    void CreateAppCallbacks();
    void StartEngineWithArguments(const platform::hstring& arguments);

    platform::com_ptr<UnityPlayer::IAppCallbacks> engineCallbacks;
};

// Makes the page types of the application known to the XAML framework.
void RegisterXamlTypes();

}  // namespace Corvane_Atelier

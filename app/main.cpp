// Process entry of Corvane Atelier.
#include "App.h"

int main() {
    Corvane_Atelier::RegisterXamlTypes();
    return Windows::UI::Xaml::Application::Start([](const Windows::UI::Xaml::ApplicationInitializationCallbackParams&) {
        platform::make<Corvane_Atelier::App>();
    });
}

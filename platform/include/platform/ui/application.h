// Windows.UI.Xaml.Application and Windows.ApplicationModel.Activation: the XAML
// application object, its start, its activations and the system splash screen.
//
// A program calls Application::Start once, on its main thread. On this stand-in that
// thread becomes the UI thread: GTK opens the display, the application's real window
// shows the system splash screen (the package manifest's splash image on its
// background colour) at once, and the process becomes the single instance of the
// application on the session bus. The initialisation callback then makes the
// application object, and each activation (the first from this process's command line,
// later ones from the command lines of later starts) reaches its overrides on the UI
// thread. Start returns when the window is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base.h"
#include "platform/foundation/uri.h"
#include "platform/object.h"
#include "platform/storage/storage_file.h"

namespace Windows::ApplicationModel::Activation {

enum class ActivationKind : std::int32_t {
    Launch = 0,
    Search = 1,
    ShareTarget = 2,
    File = 3,
    Protocol = 4,
    FileOpenPicker = 5,
    FileSavePicker = 6,
    CachedFileUpdater = 7,
    ContactPicker = 8,
    Device = 9,
    PrintTaskSettings = 10,
    CameraSettings = 11,
    RestrictedLaunch = 12,
    AppointmentsProvider = 13,
    Contact = 14,
    LockScreenCall = 15,
    CommandLineLaunch = 1021,
};

enum class ApplicationExecutionState : std::int32_t { NotRunning = 0, Running = 1, Suspended = 2, Terminated = 3, ClosedByUser = 4 };

// The system splash screen of one activation. ImageLocation is where the system put
// the splash image in the window, in device-independent pixels; it follows the
// window's size.
class PLATFORM_API SplashScreen : public platform::Object {
public:
    Foundation::Rect ImageLocation() const;
};

class PLATFORM_API IActivatedEventArgs : public platform::Object {
public:
    IActivatedEventArgs(ActivationKind kind, ApplicationExecutionState previous);
    ActivationKind Kind() const { return kind_; }
    ApplicationExecutionState PreviousExecutionState() const { return previous_; }
    std::shared_ptr<Activation::SplashScreen> SplashScreen() const { return splash_; }

private:
    ActivationKind kind_;
    ApplicationExecutionState previous_;
    std::shared_ptr<Activation::SplashScreen> splash_;
};

class PLATFORM_API LaunchActivatedEventArgs : public IActivatedEventArgs {
public:
    LaunchActivatedEventArgs(platform::hstring arguments, ApplicationExecutionState previous);
    // The launch arguments; empty when there are none.
    platform::hstring Arguments() const { return arguments_; }

private:
    platform::hstring arguments_;
};

class PLATFORM_API ProtocolActivatedEventArgs : public IActivatedEventArgs {
public:
    ProtocolActivatedEventArgs(std::shared_ptr<Foundation::Uri> uri, ApplicationExecutionState previous);
    std::shared_ptr<Foundation::Uri> Uri() const { return uri_; }

private:
    std::shared_ptr<Foundation::Uri> uri_;
};

class PLATFORM_API FileActivatedEventArgs : public IActivatedEventArgs {
public:
    FileActivatedEventArgs(std::vector<std::shared_ptr<Storage::StorageFile>> files, ApplicationExecutionState previous);
    const std::vector<std::shared_ptr<Storage::StorageFile>>& Files() const { return files_; }

private:
    std::vector<std::shared_ptr<Storage::StorageFile>> files_;
};

}  // namespace Windows::ApplicationModel::Activation

namespace Windows::UI::Xaml {

struct ApplicationInitializationCallbackParams {};
using ApplicationInitializationCallback = std::function<void(const ApplicationInitializationCallbackParams&)>;

class PLATFORM_API Application : public platform::Object, public std::enable_shared_from_this<Application> {
public:
    Application();
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the application (see the top of this file); returns its exit status once the
    // window is closed. The callback makes the application object with platform::make.
    // A second start while the application runs hands its command line to the running
    // one and returns at once.
    static int Start(ApplicationInitializationCallback callback);

    // The application object; null before the callback has made it. UI thread.
    static std::shared_ptr<Application> Current();

    // Loads a component's markup ("ms-appx:///Page.xaml": the package's installation
    // folder) into it; a second load of the same component does nothing. UI thread.
    // Raises the platform's markup error (0x802B000A) for markup it cannot read.
    static void LoadComponent(const std::shared_ptr<platform::Object>& component,
                              const std::shared_ptr<Foundation::Uri>& resourceLocator);

protected:
    // Activation entry points; the defaults do nothing.
    virtual void OnLaunched(const std::shared_ptr<ApplicationModel::Activation::LaunchActivatedEventArgs>& args) {}
    virtual void OnActivated(const std::shared_ptr<ApplicationModel::Activation::IActivatedEventArgs>& args) {}
    virtual void OnFileActivated(const std::shared_ptr<ApplicationModel::Activation::FileActivatedEventArgs>& args) {}

private:
    friend struct ApplicationAccess;
};

// The platform's own entry into an application object.
struct PLATFORM_API ApplicationAccess {
    // Routes one activation to its override, by kind, on the UI thread.
    static void activate(Application& app, const std::shared_ptr<ApplicationModel::Activation::IActivatedEventArgs>& args);
    static void adopt(std::shared_ptr<Application> app);
};

constexpr HRESULT E_XAMLPARSEFAILED = hr(0x802B000A);

}  // namespace Windows::UI::Xaml

namespace Windows::ApplicationModel {

// The running package: where it is installed.
class PLATFORM_API Package {
public:
    // The installation folder as a local path (the executable's folder, or the one a
    // test chose).
    static std::string InstalledPath();
};

}  // namespace Windows::ApplicationModel

namespace platform {

// Ends a UI object on the UI thread: at once there (or with no UI loop), else posted to it.
PLATFORM_API void destroyOnUiThread(Object* object) noexcept;

// Makes a runtime object; an application object becomes the current application. A
// UI object made so ends on the UI thread, wherever its last reference goes.
template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
    std::shared_ptr<T> object(new T(std::forward<Args>(args)...), [](T* p) { destroyOnUiThread(p); });
    if constexpr (std::is_base_of_v<Windows::UI::Xaml::Application, T>) Windows::UI::Xaml::ApplicationAccess::adopt(object);
    return object;
}

}  // namespace platform

// The application model for tests: the installation folder, activations raised by
// hand, the system splash screen's image size, and the application object reset.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/application.h"

namespace platform::testing {

// The folder that "ms-appx:///" and the package's installation folder name; empty: the
// executable's folder.
PLATFORM_API void setInstallFolder(const std::string& folder);

// Routes an activation to the current application's override. UI thread.
PLATFORM_API void activate(const std::shared_ptr<Windows::ApplicationModel::Activation::IActivatedEventArgs>& args);

// Drops the current application object. UI thread.
PLATFORM_API void resetApplication();

// The size of the system splash screen's image in device-independent pixels (620 x 300
// at start, as the package's splash images are made).
PLATFORM_API void setSplashImageSize(Windows::Foundation::Size size);

}  // namespace platform::testing

#include <vector>

namespace platform::testing {
// What a start with this command line (relative paths from `cwd`) activates, under the
// manifest at `manifestPath`: "launch \"ARGS\"", "protocol URI", "file PATH...",
// "help" or "none", then "; MESSAGE" for each message and "; status N" when not 0.
PLATFORM_API std::string describeCommandLine(const std::vector<std::string>& args, const std::string& cwd,
                                             const std::string& manifestPath, bool firstStart);
}  // namespace platform::testing

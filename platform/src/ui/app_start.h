// Inside the platform: what Application::Start reads from the package manifest, and
// how it turns a command line into an activation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/application.h"

namespace platform::ui::appstart {

struct ManifestInfo {
    bool read = false;
    std::string identity, displayName;
    std::string splashImage, splashColour;  // as written
    std::vector<std::string> protocols;
    std::vector<std::string> fileTypes;  // ".html", lower case
};

// The manifest at `path`; an empty one when it cannot be read or parsed.
ManifestInfo readManifest(const std::string& path);

struct CommandLine {
    bool help = false;
    std::vector<std::string> messages;  // for the person who started it
    int status = 0;                     // 2: a usage error, nothing activated; 1: part refused
    std::shared_ptr<Windows::ApplicationModel::Activation::IActivatedEventArgs> activation;  // null: none
};

// A command line's activation: options first ("--help"; any other is an error), then
// one URI of the manifest's protocol (a protocol activation), or only paths with the
// manifest's file types (a file activation of those that exist, relative to `cwd`;
// the others are reported), or anything else (a launch with the arguments joined by
// blanks, each that names something relative to `cwd` made absolute). A first start
// with no file left is a plain launch.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& cwd, const ManifestInfo& manifest,
                             bool firstStart);

std::string usage(const std::string& program, const ManifestInfo& manifest);

}  // namespace platform::ui::appstart

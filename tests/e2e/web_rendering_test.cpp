// The rendering settings chosen for the machine's GL reach the web processes that draw
// the views.
#include <gmock/gmock.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/web_rendering.h"
#include "web_view_fixture.h"

namespace e2e {
namespace {

using platform::testing::RenderingSettings;

// The environments of this process's WebKit web processes.
std::vector<std::map<std::string, std::string>> webProcessEnvironments() {
    std::vector<std::map<std::string, std::string>> found;
    const std::string self = std::to_string(getpid());
    // Unlike descendants in processes.h, only direct children of this process count here (parent
    // id equal to ours), and the name is matched as a prefix.
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        // Skips /proc entries that are not process ids, such as self.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        std::string state, parent;
        std::istringstream rest(line.substr(close + 1));
        // The fields after the name are the state and then the parent id. They are read as words,
        // so the parent compares as text with self.
        rest >> state >> parent;
        if (parent != self || name.rfind("WebKitWebProces", 0) != 0) continue;
        std::ifstream file("/proc/" + pid + "/environ", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::map<std::string, std::string> environment;
        // environ holds NUL-separated NAME=value entries. An entry without '=' is dropped, and a
        // last entry with no closing NUL still ends the loop because end becomes npos.
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find('\0', at);
            const std::string entryText = all.substr(at, end - at);
            const auto eq = entryText.find('=');
            if (eq != std::string::npos) environment[entryText.substr(0, eq)] = entryText.substr(eq + 1);
            at = end == std::string::npos ? all.size() : end + 1;
        }
        found.push_back(std::move(environment));
    }
    closedir(proc);
    return found;
}

TEST_F(WebKitViewTest, WebProcessesStartWithTheRenderingSettingsChosenForTheGl) {
    const RenderingSettings wanted = platform::testing::renderingSettingsFor(platform::testing::detectedGlRenderer());
    const RenderingSettings applied = platform::testing::appliedRenderingSettings();
    // Set are the chosen ones the environment did not have already (those keep their value).
    for (const auto& setting : applied) {
        // Each setting this process applied must be one of those chosen for the detected renderer
        // and must hold the value it was given.
        EXPECT_THAT(wanted, ::testing::Contains(setting));
        EXPECT_STREQ(std::getenv(setting.first.c_str()), setting.second.c_str());
    }
    // Every chosen setting is present, whether it was applied here or was already in the
    // environment.
    for (const auto& [name, value] : wanted) EXPECT_NE(std::getenv(name.c_str()), nullptr) << name;

    makeView();
    // A finished load makes sure web processes exist before they are looked for.
    ASSERT_THAT(load([](WebView& v) { v.NavigateToString(u"<p>drawn</p>"); }).back(), ::testing::StartsWith("Completed true"));
    const auto environments = webProcessEnvironments();
    ASSERT_FALSE(environments.empty()) << "no web process found";
    for (const auto& environment : environments) {
        for (const auto& [name, value] : wanted) {
            auto it = environment.find(name);
            ASSERT_NE(it, environment.end()) << name;
            // Each web process must carry every chosen setting with the value this process holds,
            // so values that were already set pass through unchanged too.
            EXPECT_EQ(it->second, std::getenv(name.c_str())) << name;
        }
    }
}

}  // namespace
}  // namespace e2e

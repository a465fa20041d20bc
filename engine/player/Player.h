// The engine stand-in inside an application: the engine loop behind the class
// UnityPlayer.AppCallbacks. It loads the web-view plug-in as engine-host does (a
// session: script and render threads, messages and log lines on standard output),
// opens the content each activation's argument string names in 3D web views, draws
// them as tiles of its scene into the swap chain whenever one of them changed, and
// passes pointer and key input over a tile to that view. Its first frame waits for
// content, so the splash screen gives way to pages, not to an empty scene; a view
// whose address could not be opened says so.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/task_thread.h"
#include "platform/ui/core.h"
#include "session.h"

namespace player {

// The engine's options, from the environment variable ENGINE_OPTIONS: blank-separated
// words "window-only" (the engine takes the window alone) and "first-frame-delay=MS"
// (it holds its first frame back that long).
struct Options {
    bool windowOnly = false;
    std::chrono::milliseconds firstFrameDelay{0};
    std::vector<std::string> errors;
};
Options parseOptions(const char* text);

class Player {
public:
    // `folder`: where the plug-in and the sample page are.
    explicit Player(std::string folder);
    ~Player();

    // Any thread. Each string opens content once the engine runs; earlier ones wait.
    void addArguments(const std::string& arguments);
    // Starts the engine presenting into `target`; `renderingStarted` runs on the engine's
    // render thread after the first frame has been presented there. Called again, it
    // moves the engine to the new target.
    void start(std::shared_ptr<Windows::UI::Core::SwapChain> target, std::chrono::milliseconds firstFrameDelay,
               std::function<void()> renderingStarted);
    bool started() const noexcept { return started_.load(); }

    // Input over the scene, in physical pixels of the target. UI thread (posted on).
    void pointer(Windows::UI::Core::CoreWindow::PointerKind kind, const Windows::UI::Core::PointerEventArgs& args);
    void key(const std::string& keyText);

private:
    struct Tile {
        std::string id;
        void* instance = nullptr;
        double x = 0, y = 0, width = 0, height = 0;  // where the texture is drawn
        int textureWidth = 0, textureHeight = 0;
    };

    // What the frames show: each tile's texture as last written, on a target of a size.
    struct Scene {
        Windows::UI::Core::SwapChain* target = nullptr;
        int width = 0, height = 0;
        std::vector<std::tuple<std::string, ID3D11ShaderResourceView*, std::uint64_t>> tiles;
        bool operator==(const Scene&) const = default;
    };

    void open(const std::string& arguments);              // engine thread
    void openUrl(const std::string& url);                 // engine thread
    void runScenario(const std::string& path);            // a thread of its own
    void frame();                                         // render thread
    void arrived(const engine::Message& message);         // any thread
    void showFailure(const engine::Message& message);     // any thread
    std::optional<Tile> tileAt(double x, double y) const;
    void toScript(std::function<void()> work);

    std::string folder_;
    engine::TaskThread engineThread_{"engine-main"};
    std::unique_ptr<enginehost::Session> session_;  // made on the engine thread
    std::atomic<enginehost::Session*> ready_{nullptr};  // the session, once made
    std::atomic<bool> started_{false};
    std::atomic<int> contentComing_{0};  // activations not opened yet, scenarios running
    std::mutex targetMutex_;
    std::shared_ptr<Windows::UI::Core::SwapChain> target_;
    std::function<void()> renderingStarted_;
    std::chrono::steady_clock::time_point presentFrom_;
    std::chrono::steady_clock::time_point contentDeadline_;  // the first frame waits for content until then
    bool announced_ = false;  // rendering started has been raised for this target

    mutable std::mutex m_;
    std::vector<std::string> pending_;                               // arguments before the start
    std::vector<std::string> order_;                                 // ids in the order they came
    std::map<std::string, void*> instances_;                         // drawn views
    std::set<std::string> own_;                                      // views opened for activations
    std::set<void*> gone_;                                           // views being destroyed
    std::map<std::string, ID3D11ShaderResourceView*> textures_;      // newest announced, by id
    std::vector<Tile> tiles_;                                        // as last drawn
    int nextView_ = 1;
    std::string focused_;                                            // id keys go to
    bool pressed_ = false;
    std::string pressedId_;
    std::vector<std::thread> scenarios_;

    // Drawing (render thread).
    struct Canvas;
    std::unique_ptr<Canvas> canvas_;
    Scene presented_;             // what the newest frame shows
    bool contentShown_ = false;   // a frame with content (or after the wait for it) was presented
};

}  // namespace player

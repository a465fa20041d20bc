// One run of the command-line host: the engine stand-in with the plug-in loaded,
// the web views it made by engine-side id, every message and log line written to
// standard output as it arrives, waits for messages, frames and texture pictures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/host.h"
#include "exports.h"

namespace enginehost {

// A failure of the run: its message and the exit status it ends the process with.
struct Failure : std::runtime_error {
    Failure(int status, const std::string& what) : std::runtime_error(what), status(status) {}
    int status;
};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;

// Writes one line to standard output, whole, among lines from any thread.
void writeLine(const std::string& line);

class Session {
public:
    explicit Session(const std::string& pluginPath);
    ~Session();

    void* create3d(const std::string& id, int width, int height, bool holoLens);
    void* create2d(const std::string& id, int x, int y, int width, int height);
    bool knows(const std::string& id) const;
    // Whether the view of the id is a native 2D one (it has no texture).
    bool native2d(const std::string& id) const;

    // Calls WebView_<name> with the words as its arguments; prints the result of an export
    // that returns one.
    void call(const std::string& name, const std::vector<Word>& args);

    // The next message for the id with the method (and the payload, when given) that no
    // earlier wait took. Raises Failure(kExitTimeout) when none comes in time.
    engine::Message wait(const std::string& id, const std::string& method, const std::optional<std::string>& payload,
                         std::chrono::milliseconds timeout);
    // Like wait for any of the methods; the method that came.
    engine::Message waitAny(const std::string& id, const std::vector<std::string>& methods,
                            std::chrono::milliseconds timeout);
    // The next message for the id that `accept` takes and no earlier wait took; `what` names
    // it in the failure (kExitTimeout) when none comes in time.
    engine::Message waitFor(const std::string& id, const std::function<bool(const engine::Message&)>& accept,
                            const std::string& what, std::chrono::milliseconds timeout);

    // Issues render events for the view until the texture holds a frame whose capture began
    // after this call. Raises Failure(kExitTimeout) when none comes in time.
    void freshFrame(const std::string& id, std::chrono::milliseconds timeout);
    // Writes the view's texture as a PNG picture; its size.
    std::pair<int, int> snapshot(const std::string& id, const std::string& path);

    // Told about every message, on the arriving thread (after it is printed).
    void onMessage(std::function<void(const engine::Message&)> listener);
    // Told, on the calling thread, just before a view is destroyed with the destroy
    // export (a render loop takes the view out of its frames there).
    void beforeDestroy(std::function<void(const std::string& id, void* instance)> listener);

    // Destroys the views still alive, gives back every texture and unloads the plug-in,
    // telling `step` what it is waiting for before each wait.
    void finish(const std::function<void(const std::string&)>& step = {});

    engine::Host& host() noexcept { return host_; }
    // The views made so far and not destroyed, by id.
    std::map<std::string, void*> views() const {
        std::lock_guard l(m_);
        return views_;
    }

private:
    // One export call, holding everything it reads.
    struct Call {
        ExportShape shape;
        void* address;
        std::vector<Word> words;
        std::vector<Argument> args;
        Returned operator()() const;
    };

    std::vector<Argument> arguments(const std::string& exportName, const ExportShape& shape,
                                    const std::vector<Word>& words) const;
    void notifyDestroy(const std::string& id);
    static void printResult(const std::string& exportName, Result kind, const Returned& returned);
    void* instance(const std::string& id) const;
    void arrived(const engine::Message& message);
    void keep(const engine::Message& message);
    bool renderOnce(void* instance, std::chrono::steady_clock::time_point deadline);
    void giveBack(ID3D11ShaderResourceView* view);

    engine::Host host_;
    engine::RenderEventCallback renderCallback_ = nullptr;

    mutable std::mutex m_;
    std::condition_variable changed_;
    // Messages no wait has taken yet, oldest first. A page that sends without end does not
    // grow the process without end: past these bounds the oldest are let go.
    static constexpr std::size_t kKeptAtMost = 100000;
    static constexpr std::size_t kKeptBytesAtMost = 64u << 20;
    std::deque<engine::Message> kept_;
    std::size_t keptBytes_ = 0;
    bool letGo_ = false;  // said once
    std::map<std::string, void*> views_;
    std::set<std::string> native2d_;
    std::map<std::string, ID3D11ShaderResourceView*> textures_;  // the newest announced, per id
    std::function<void(const engine::Message&)> listener_;
    std::function<void(const std::string&, void*)> beforeDestroy_;
    bool finished_ = false;
};

}  // namespace enginehost

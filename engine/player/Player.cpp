/*
 * Turns activation argument strings into 3D web views, and draws those views into the swap chain
 * as a grid of tiles. Strings that arrive before start wait in pending_. Once start runs, the
 * engine thread makes the session and opens each string as an address, a list of files or a
 * scenario run on its own thread. On each render-loop tick the render thread's frame joins the
 * session's views, composites their textures with cairo and presents the picture, skipping a scene
 * that has not changed. UI-thread input finds the tile under the pointer and posts plug-in calls
 * to the script thread. m_ guards view, texture, tile and focus state, targetMutex_ guards the
 * target and first-frame timing, and contentComing_ counts content still on its way.
 */
#include "Player.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Content.h"
#include "platform/d3d11_readback.h"
#include "scenario.h"

namespace player {

using Windows::UI::Core::CoreWindow;
using Windows::UI::Core::PointerButton;

namespace {
// The longest the first frame waits for content (a 3D view's first picture, or a native
// 2D view) that is on its way: the engine then shows its scene as it is.
constexpr std::chrono::seconds kContentPatience{60};
}  // namespace

// Runs of blanks or tabs yield empty words, which are skipped. A bad word adds an entry to errors
// and parsing goes on, so "window-only bogus" sets windowOnly and reports "unknown option bogus".
Options parseOptions(const char* text) {
    Options o;
    if (!text) return o;
    gchar** words = g_strsplit_set(text, " \t", -1);
    for (gchar** w = words; *w; ++w) {
        std::string word = *w;
        if (word.empty()) continue;
        if (word == "window-only") {
            o.windowOnly = true;
        } else if (word.rfind("first-frame-delay=", 0) == 0) {
            char* end = nullptr;
            // 18 is the length of the prefix "first-frame-delay=", so the number is read from the
            // first character after the "=".
            long ms = std::strtol(word.c_str() + 18, &end, 10);
            // Rejects trailing text ("first-frame-delay=5ms" leaves end on "m"), a missing number
            // (end equals the start), a negative value and anything over 600000.
            // "first-frame-delay=250" gives 250 ms.
            if (!end || *end || ms < 0 || ms > 600000 || end == word.c_str() + 18)
                o.errors.push_back("first-frame-delay takes milliseconds (0 to 600000): " + word);
            else
                o.firstFrameDelay = std::chrono::milliseconds(ms);
        } else {
            o.errors.push_back("unknown option " + word);
        }
    }
    g_strfreev(words);
    return o;
}

struct Player::Canvas {
    cairo_surface_t* surface = nullptr;
    int width = 0, height = 0;
    ~Canvas() {
        if (surface) cairo_surface_destroy(surface);
    }
    // The surface is replaced only when the size changes, which drops its pixels; frame repaints
    // the whole surface anyway.
    void ensure(int w, int h) {
        if (surface && w == width && h == height) return;
        if (surface) cairo_surface_destroy(surface);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        width = w;
        height = h;
    }
};

Player::Player(std::string folder) : folder_(std::move(folder)), canvas_(std::make_unique<Canvas>()) {}

Player::~Player() {
    // The process ends with the application; its threads are not waited for.
    for (auto& t : scenarios_) t.detach();
}

void Player::addArguments(const std::string& arguments) {
    // The count rises before the string is queued or posted, so a frame drawn meanwhile already
    // waits for it. The matching decrement comes after open, in the posted task or in start's loop
    // over pending_.
    ++contentComing_;
    {
        std::lock_guard l(m_);
        // start's engine task empties pending_ under the same m_, so a string pushed here while
        // started_ is still false is not lost: the swap runs either before or after this block,
        // never during it.
        if (!started_.load()) {
            pending_.push_back(arguments);
            return;
        }
    }
    engineThread_.post([this, arguments] {
        open(arguments);
        --contentComing_;
    });
}

void Player::start(std::shared_ptr<Windows::UI::Core::SwapChain> target, std::chrono::milliseconds firstFrameDelay,
                   std::function<void()> renderingStarted) {
    {
        // A new surface (a new page after the window's content was replaced) gets frames
        // from the next one on, and hears that rendering has started once more.
        std::lock_guard l(targetMutex_);
        target_ = std::move(target);
        renderingStarted_ = std::move(renderingStarted);
        announced_ = false;
        // The delay and the content deadline are set only before the first start, so moving to a
        // new target does not hold its frames back again.
        if (!started_.load()) {
            presentFrom_ = std::chrono::steady_clock::now() + firstFrameDelay;
            contentDeadline_ = presentFrom_ + kContentPatience;
        }
    }
    // The session is made once; later calls only swap the target and callback above.
    if (started_.exchange(true)) return;
    engineThread_.post([this] {
        try {
            // If the plug-in fails to load, session_ stays null: open then returns at once, and no
            // render loop starts.
            session_ = std::make_unique<enginehost::Session>(folder_ + "/libWebSurfacePlugin.so");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine: cannot load the web-view plug-in: %s\n", e.what());
        }
        if (session_) {
            session_->onMessage([this](const engine::Message& m) { arrived(m); });
            // A view leaves the frames before it is destroyed.
            session_->beforeDestroy([this](const std::string& id, void* instance) {
                {
                    std::lock_guard l(m_);
                    std::erase(order_, id);
                    textures_.erase(id);
                    instances_.erase(id);
                    gone_.insert(instance);
                }
                session_->host().removeView(instance);
            });
            // ready_ is published only after the message and destroy handlers are set; UI-thread
            // input reads ready_, not session_, which only the engine thread writes.
            ready_.store(session_.get());
        }
        std::vector<std::string> pending;
        {
            std::lock_guard l(m_);
            // Swapped under m_ so addArguments either pushed before this point or sees started_
            // true and posts instead.
            pending.swap(pending_);
        }
        if (session_) {
            // The listener is set before the loop starts, so the first rendered frame already
            // reaches frame, at 60 frames per second.
            session_->host().onFrame([this] { frame(); });
            session_->host().startRenderLoop(60);
        }
        for (const auto& a : pending) {
            open(a);
            // Each decrement here matches the increment made when the string was queued.
            --contentComing_;
        }
    });
}

// ---------------------------------------------------------------------------
// Content

void Player::open(const std::string& arguments) {
    if (!session_) return;
    try {
        if (arguments.empty()) {
            // An empty string opens the sample page; if its path cannot become a URI, about:blank
            // opens instead.
            gchar* uri = g_filename_to_uri((folder_ + "/samples/hello.html").c_str(), nullptr, nullptr);
            openUrl(uri ? uri : "about:blank");
            g_free(uri);
        } else if (arguments.rfind("Uri=", 0) == 0) {
            openUrl(arguments.substr(4));
        } else if (arguments.rfind("File=", 0) == 0) {
            auto isFile = [](const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) != 0; };
            // substr(5) skips "File="; each path found opens in its own view as a file URI.
            for (const auto& path : activatedFiles(std::string_view(arguments).substr(5), isFile)) {
                gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
                if (uri)
                    openUrl(uri);
                else
                    std::fprintf(stderr, "engine: not a file path: %s\n", path.c_str());
                g_free(uri);
            }
        } else if (g_file_test(arguments.c_str(), G_FILE_TEST_IS_REGULAR)) {
            std::string path = arguments;
            std::lock_guard l(m_);
            ++contentComing_;
            scenarios_.emplace_back([this, path] {
                runScenario(path);
                --contentComing_;
            });
        } else {
            std::fprintf(stderr, "engine: the launch arguments \"%s\" name no scenario file; the sample page opens\n",
                         arguments.c_str());
            // The recursion ends, because the empty string takes the first branch.
            open("");
        }
    } catch (const std::exception& e) {
        // A throw from openUrl stops the loop over a file list, so the files after the failing one
        // are not opened.
        std::fprintf(stderr, "engine: cannot open \"%s\": %s\n", arguments.c_str(), e.what());
    }
}

void Player::openUrl(const std::string& url) {
    std::string id;
    {
        std::lock_guard l(m_);
        // Ids run "view1", "view2", and so on. Adding the id to own_ lets showFailure tell
        // activation views from a scenario's.
        id = "view" + std::to_string(nextView_++);
        own_.insert(id);
    }
    std::fprintf(stderr, "engine: %s opens %s\n", id.c_str(), url.c_str());
    session_->create3d(id, 1280, 720, false);
    session_->call("loadUrl", {{id, false}, {url, true}});
}

void Player::runScenario(const std::string& path) {
    std::ifstream in(path);
    try {
        if (!in) throw enginehost::Failure(enginehost::kExitUsage, "cannot read " + path);
        enginehost::runScenario(*session_, in, path);
        std::fprintf(stderr, "engine: scenario %s done\n", path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine: scenario %s: %s\n", path.c_str(), e.what());
    }
}

void Player::arrived(const engine::Message& m) {
    // A failure report also fails the texture check below and returns there.
    if (m.method == "HandleLoadFailed") showFailure(m);
    if (m.method != "HandleTextureChanged") return;
    // A payload that is not an address is ignored. A newer texture for the same id replaces the
    // older one.
    if (auto* view = engine::textureViewFromPayload(m.payload)) {
        std::lock_guard l(m_);
        textures_[m.id] = view;
    }
}

// A view opened for an activation whose address could not be opened shows why, in place
// of an empty page; a scenario's views are the scenario's.
void Player::showFailure(const engine::Message& m) {
    {
        std::lock_guard l(m_);
        // Only views opened for activations get a failure page.
        if (!own_.contains(m.id)) return;
    }
    LoadFailure failure;
    // A cancelled navigation or a failure with no address shows nothing.
    if (!failureToShow(m.payload, failure)) return;
    std::fprintf(stderr, "engine: %s could not open %s (%s)\n", m.id.c_str(), failure.url.c_str(), failure.status.c_str());
    // The page is built on the calling thread, and loadHtml is posted to the engine thread,
    // because arrived may run on any thread.
    engineThread_.post([this, id = m.id, page = failurePage(failure)] {
        try {
            session_->call("loadHtml", {{id, false}, {page, true}});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine: %s cannot say so: %s\n", id.c_str(), e.what());
        }
    });
}

// ---------------------------------------------------------------------------
// Frames (render thread)

void Player::frame() {
    // Views the session made (ours and a scenario's) take part in the frames.
    auto views = session_->views();
    std::vector<std::pair<std::string, ID3D11ShaderResourceView*>> drawn;
    {
        // Joining the frames under the lock, a view cannot join after it began to be destroyed.
        std::lock_guard l(m_);
        // Once the session no longer lists an instance, gone_ forgets it; the set stays small, and
        // a later view at the same address can join.
        std::erase_if(gone_, [&](void* instance) {
            return std::none_of(views.begin(), views.end(), [&](const auto& v) { return v.second == instance; });
        });
        for (auto& [id, instance] : views) {
            // A newly listed view goes to the end of order_ and into the host's render loop,
            // unless it is being destroyed.
            if (!instances_.contains(id) && !gone_.contains(instance)) {
                instances_[id] = instance;
                order_.push_back(id);
                session_->host().addView(instance);
            }
        }
        // Views the session dropped without beforeDestroy lose their textures and their place
        // here.
        for (auto it = instances_.begin(); it != instances_.end();) {
            if (views.contains(it->first)) {
                ++it;
                continue;
            }
            std::erase(order_, it->first);
            textures_.erase(it->first);
            it = instances_.erase(it);
        }
        // A tile for each view with a texture: 3D views, from their first frame on.
        for (const auto& id : order_) {
            auto t = textures_.find(id);
            // Tiles follow order_, so a view keeps its grid position while later views are added.
            if (t != textures_.end()) drawn.emplace_back(id, t->second);
        }
    }

    std::shared_ptr<Windows::UI::Core::SwapChain> target;
    std::chrono::steady_clock::time_point presentFrom, contentDeadline;
    bool announced = false;
    {
        std::lock_guard l(targetMutex_);
        target = target_;
        presentFrom = presentFrom_;
        contentDeadline = contentDeadline_;
        announced = announced_;
    }
    auto [width, height] = target->PanelSize();
    // A panel of no area gets no frame at all.
    if (width <= 0 || height <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    // Before the first-frame delay ends nothing is presented, and contentShown_ stays false.
    if (now < presentFrom) return;
    // The first frame shows content (a page's picture, or a native 2D view drawn over the
    // scene) while some is on its way: an activation being opened, a scenario running, a
    // view without its first picture.
    if (!contentShown_ && drawn.empty() && now < contentDeadline && (contentComing_.load() > 0 || !views.empty()) &&
        std::none_of(views.begin(), views.end(), [&](const auto& v) { return session_->native2d(v.first); }))
        return;
    // A frame like the one on the screen is not drawn again: still pages cost nothing.
    Scene scene{target.get(), width, height, {}};
    for (const auto& [id, view] : drawn) scene.tiles.emplace_back(id, view, platform::d3d11::textureWrites(view));
    // Tiles compare by id, texture and write count, so a texture the plug-in rewrote forces a
    // redraw. A target not yet announced is always drawn once.
    if (announced && scene == presented_) return;

    canvas_->ensure(width, height);
    cairo_t* cr = cairo_create(canvas_->surface);
    // A vertical gradient fills the whole canvas each time, so nothing of the previous picture
    // stays behind.
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.10, 0.13, 0.18);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.02, 0.03, 0.05);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);

    std::vector<Tile> tiles;
    const int n = static_cast<int>(drawn.size());
    if (n > 0) {
        // cols = ceil(sqrt(n)) and rows = ceil(n / cols). For n = 5 on 1280x720 with a 16 px
        // margin: cols 3, rows 2, cellW = (1280 - 64) / 3 = 405.33, cellH = (720 - 48) / 2 = 336.
        const int cols = static_cast<int>(std::ceil(std::sqrt(double(n))));
        const int rows = (n + cols - 1) / cols;
        const double margin = 16;
        const double cellW = (width - margin * (cols + 1)) / cols, cellH = (height - margin * (rows + 1)) / rows;
        // A panel too small for its margins gives cells of no size; then no tile is drawn, and
        // input hits nothing.
        for (int i = 0; i < n && cellW > 0 && cellH > 0; ++i) {
            auto& [id, view] = drawn[std::size_t(i)];
            // For i = 4 with 3 columns: column 1, row 1, so cx = 16 + 405.33 + 16 = 437.33 and cy
            // = 16 + 336 + 16 = 368.
            const double cx = margin + (i % cols) * (cellW + margin), cy = margin + (i / cols) * (cellH + margin);
            Tile tile;
            tile.id = id;
            {
                std::lock_guard l(m_);
                // Read under m_ because instances_ is shared with the other threads' methods.
                tile.instance = instances_[id];
            }
            // Drawn straight from the texture: the plug-in writes it on this thread only.
            platform::d3d11::lookAtTexture(view, [&](const D3D11_TEXTURE2D_DESC& desc, const std::uint8_t* pixels) {
                const int tw = std::max(1, int(desc.Width)), th = std::max(1, int(desc.Height));
                // A uniform scale fits the texture in its cell, centred. Example: 1280x720 in
                // 405.33x336 gives k = min(0.3167, 0.4667) = 0.3167, a 405.33x228 tile, and (336 -
                // 228) / 2 = 54 px above and below.
                const double k = std::min(cellW / tw, cellH / th);
                tile.width = tw * k;
                tile.height = th * k;
                tile.x = cx + (cellW - tile.width) / 2;
                tile.y = cy + (cellH - tile.height) / 2;
                tile.textureWidth = tw;
                tile.textureHeight = th;
                // The geometry is set before this check, so a tile without readable pixels still
                // takes input. Pixels are wrapped only when cairo's stride equals tightly packed
                // rows of tw * 4 bytes.
                if (!pixels || desc.Width == 0 || desc.Height == 0 ||
                    cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, tw) != tw * 4)
                    return;
                // The surface wraps the plug-in's pixels without copying them and is destroyed
                // before the callback returns.
                cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(pixels),
                                                                         CAIRO_FORMAT_ARGB32, tw, th, tw * 4);
                cairo_save(cr);
                cairo_translate(cr, tile.x, tile.y);
                cairo_scale(cr, k, k);
                cairo_set_source_surface(cr, s, 0, 0);
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
                cairo_paint(cr);
                cairo_restore(cr);
                cairo_surface_destroy(s);
            });
            tiles.push_back(tile);
        }
    }
    cairo_destroy(cr);
    {
        std::lock_guard l(m_);
        // Published for tileAt, which maps UI-thread input with it.
        tiles_ = std::move(tiles);
    }

    cairo_surface_flush(canvas_->surface);
    auto frame = std::make_shared<Windows::UI::Core::SwapChain::Frame>();
    frame->width = width;
    frame->height = height;
    const unsigned char* data = cairo_image_surface_get_data(canvas_->surface);
    const int stride = cairo_image_surface_get_stride(canvas_->surface);
    // Copied row by row, because the canvas stride may exceed width * 4 while the frame's rows are
    // packed.
    frame->pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(frame->pixels.data() + std::size_t(y) * std::size_t(width) * 4, data + std::size_t(y) * std::size_t(stride),
                    std::size_t(width) * 4);
    target->Present(std::move(frame));
    // presented_ and contentShown_ are used only on the render thread, so they need no lock.
    presented_ = std::move(scene);
    contentShown_ = true;
    std::function<void()> announce;
    {
        std::lock_guard l(targetMutex_);
        // If start swapped the target while this frame was drawn, announced_ stays false, and the
        // new target gets its own frame and announcement. The callback runs after the lock is
        // released.
        if (!announced_ && target == target_) {
            announced_ = true;
            announce = renderingStarted_;
        }
    }
    if (announce) announce();
}

// ---------------------------------------------------------------------------
// Input (UI thread)

std::optional<Player::Tile> Player::tileAt(double x, double y) const {
    // The first tile containing the point wins; bounds include the left and top edges but not the
    // right and bottom ones.
    std::lock_guard l(m_);
    for (const auto& t : tiles_)
        if (x >= t.x && y >= t.y && x < t.x + t.width && y < t.y + t.height) return t;
    return std::nullopt;
}

void Player::toScript(std::function<void()> work) {
    auto* session = ready_.load();
    // Input before the session exists is dropped.
    if (!session) return;
    try {
        session->host().runOnScriptThread(std::move(work));
    } catch (const std::exception&) {
        // The engine is stopping.
    }
}

void Player::pointer(CoreWindow::PointerKind kind, const Windows::UI::Core::PointerEventArgs& args) {
    auto* session = ready_.load();
    if (!session) return;
    auto tile = tileAt(args.Position.X, args.Position.Y);
    if (!tile || !tile->instance) return;
    // Maps the window position to texture pixels. For a tile at x = 16, 405.33 wide, over a
    // 1280-pixel texture, a press at x = 218.67 lands at (202.67) * 1280 / 405.33 = 640.
    const auto x = std::int32_t((args.Position.X - tile->x) * tile->textureWidth / tile->width);
    const auto y = std::int32_t((args.Position.Y - tile->y) * tile->textureHeight / tile->height);
    void* instance = tile->instance;
    auto& host = session->host();
    // Right is 1, middle is 2, and every other button is 0.
    const std::int32_t button = args.ChangedButton == PointerButton::Right ? 1 : args.ChangedButton == PointerButton::Middle ? 2 : 0;
    // A click count below 1 is sent as 1.
    const std::int32_t clicks = std::max(1, args.ClickCount);
    switch (kind) {
    case CoreWindow::PointerKind::Pressed: {
        std::string previous;
        void* previousInstance = nullptr;
        {
            std::lock_guard l(m_);
            // Focus moves to the pressed view. The previous view is told it lost focus only if it
            // differs and still exists.
            previous = std::exchange(focused_, tile->id);
            if (previous != tile->id && instances_.contains(previous)) previousInstance = instances_[previous];
        }
        // The exports are looked up here on the UI thread, and the calls run on the script thread
        // with instance and coordinates captured by value.
        auto setFocused = host.symbol<void (*)(void*, std::int32_t)>("WebView_setFocused");
        auto down = host.symbol<void (*)(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>("WebView_pointerDown");
        toScript([=] {
            if (previousInstance) setFocused(previousInstance, 0);
            setFocused(instance, 1);
            down(instance, x, y, button, clicks);
        });
        break;
    }
    case CoreWindow::PointerKind::Released: {
        auto up = host.symbol<void (*)(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>("WebView_pointerUp");
        toScript([=] { up(instance, x, y, button, clicks); });
        break;
    }
    case CoreWindow::PointerKind::Moved: {
        auto move = host.symbol<void (*)(void*, std::int32_t, std::int32_t, std::int32_t)>("WebView_movePointer");
        toScript([=] { move(instance, x, y, 0); });
        break;
    }
    case CoreWindow::PointerKind::Wheel: {
        auto scroll = host.symbol<void (*)(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
            "WebView_scrollAtPoint");
        // A notch away from the person scrolls the page up by about one line of 120 pixels.
        const std::int32_t dx = args.IsHorizontalMouseWheel ? args.MouseWheelDelta : 0;
        // Vertical wheel deltas are negated before they go to the view; horizontal ones pass
        // unchanged.
        const std::int32_t dy = args.IsHorizontalMouseWheel ? 0 : -args.MouseWheelDelta;
        toScript([=] { scroll(instance, dx, dy, x, y); });
        break;
    }
    }
}

void Player::key(const std::string& keyText) {
    auto* session = ready_.load();
    // An empty key text is not sent.
    if (!session || keyText.empty()) return;
    void* instance = nullptr;
    {
        std::lock_guard l(m_);
        auto it = instances_.find(focused_);
        if (it != instances_.end()) instance = it->second;
    }
    // Without a focused view that still exists, the key is dropped.
    if (!instance) return;
    auto send = session->host().symbol<void (*)(void*, const char*)>("WebView_sendKey");
    // keyText is captured by copy, so its c_str stays valid when the script thread runs the call.
    toScript([=] { send(instance, keyText.c_str()); });
}

}  // namespace player

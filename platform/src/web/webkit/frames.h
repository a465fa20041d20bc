// The pictures of one page that captures hand over: the frames the view composes
// anyway, drawn into reused pictures as it paints them. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "owned.h"
#include "platform/async.h"
#include "platform/web/backend.h"

namespace platform::web::webkit::detail {

// Pictures of one size, reused once nobody else holds them.
class PicturePool {
public:
    // A picture of that size nobody else holds; pictures of other sizes are dropped.
    std::shared_ptr<PageImage> take(int width, int height);
    void clear() noexcept { pictures_.clear(); }

private:
    std::vector<std::shared_ptr<PageImage>> pictures_;
};

// One call the main loop makes later, at default priority; dropped with its owner.
class LoopCall {
public:
    LoopCall() = default;
    ~LoopCall() { cancel(); }
    LoopCall(const LoopCall&) = delete;
    LoopCall& operator=(const LoopCall&) = delete;

    bool pending() const noexcept { return id_ != 0; }
    // When the loop is idle (milliseconds 0) or after that many milliseconds.
    void schedule(guint milliseconds, std::function<void()> call);
    void cancel() noexcept;

private:
    guint id_ = 0;
};

class ComposedFrames {
public:
    using Capture = Windows::Foundation::IAsyncOperation<std::shared_ptr<const PageImage>>;

    explicit ComposedFrames(WebKitWebView* view);
    ~ComposedFrames();
    ComposedFrames(const ComposedFrames&) = delete;
    ComposedFrames& operator=(const ComposedFrames&) = delete;

    // The view's draw signal: while captures run, the frame goes into a picture.
    gboolean draw(cairo_t* cr);
    // The page as it looks now: the newest frame not handed out yet; with none, the next
    // frame the view composes; should none come within a short wait (longer while the
    // page stays unchanged, up to a second), a snapshot tells whether the page changed:
    // if not, the newest frame is handed out again. When the view's frames might
    // show an earlier page, or it has none, a snapshot is taken.
    Capture capture(bool transparent);
    // A navigation ended: frames drawn before show what the page was, not what it is.
    void navigationEnded();
    // Ends pending captures as canceled and forgets the view.
    void close();

private:
    // Whether the view's draws show the page as it is. When a navigation ends, the view
    // may go on drawing the page it showed before until the new one's frames arrive:
    //   Trusted        --navigationEnded-->                       NewPageUnseen
    //   NewPageUnseen  --a draw with something in it-->           NewPageAwaited, its print noted
    //   NewPageAwaited --a draw like the one noted-->             NewPageAwaited
    //   NewPageAwaited --a draw unlike it: the new page's-->      Trusted
    // Draws go into pictures only while captures run or the view is not Trusted; until it
    // is Trusted again, what captures hand out comes from snapshots.
    enum class Draws { Trusted, NewPageUnseen, NewPageAwaited };

    // The frame kept for captures (`kept_`):
    //   None        --a frame drawn into a picture, or a snapshot kept-->  Current
    //   Current     --a draw that went elsewhere while Trusted-->          MaybeBehind
    //   MaybeBehind --a frame drawn into a picture, or a snapshot kept-->  Current
    //   any         --a draw that painted nothing, navigationEnded-->      None
    // Only a Current frame answers a capture without a snapshot; a capture finding none
    // has the view drawn again, which keeps the frame MaybeBehind when it shows the same.
    enum class Kept { None, Current, MaybeBehind };

    struct Waiting {
        Windows::Foundation::AsyncCompletion<std::shared_ptr<const PageImage>> done;
    };
    // What a snapshot was asked with: the kept frame's serial and the navigations ended.
    struct SnapshotRequest {
        std::weak_ptr<ComposedFrames*> frames;
        std::uint64_t serial;
        unsigned generation;
    };

    // Drawing
    bool capturing() const;
    void drawOnePixel(GtkWidget* widget, cairo_t* cr);
    bool paint(PageImage& picture, GtkWidget* widget, int scale);
    void takeDrawn(std::shared_ptr<PageImage> picture);
    bool showsNewPage(const PageImage& picture, std::uint64_t print);
    void keep(std::shared_ptr<PageImage> picture, std::uint64_t print);
    void dropKept();
    // Answering
    void requestDraw();
    void scheduleAnswer();
    void startPatience();
    void answer(bool waitedEnough);
    void handOut(std::shared_ptr<const PageImage> picture);
    void finish(std::vector<Waiting> waiting, const std::shared_ptr<const PageImage>& picture);
    // Snapshots
    void snapshot();
    static void snapshotReady(GObject* source, GAsyncResult* result, gpointer data);
    void snapshotTaken(const SnapshotRequest& request, cairo_surface_t* surface, const GError* error);
    void answerWithSnapshot(std::shared_ptr<PageImage> image, std::uint64_t serialAsked);

    WebKitWebView* view_;
    platform::detail::GObjectPtr<GCancellable> cancellable_;
    std::shared_ptr<ComposedFrames*> alive_;  // for snapshots that complete later
    PicturePool pictures_;

    Draws draws_ = Draws::Trusted;
    std::uint64_t stalePrint_ = 0;  // NewPageAwaited: the first draw since the navigation ended
    unsigned generation_ = 0;       // navigations ended

    Kept kept_ = Kept::None;
    std::shared_ptr<PageImage> keptPicture_;  // not null unless None
    std::uint64_t keptPrint_ = 0;             // its fingerprint
    std::uint64_t keptSerial_ = 0;            // pictures kept so far
    std::uint64_t handed_ = 0;                // the newest serial a capture had

    std::vector<Waiting> waiting_;
    bool transparent_ = true;
    gint64 lastCaptureAt_ = 0;  // monotonic microseconds, of the last capture asked or answered
    unsigned stillAnswers_ = 0;  // captures in a row that found the page unchanged
    gint64 lastFrameAt_ = 0;     // monotonic microseconds, of the last new frame drawn
    gint64 frameInterval_ = 0;   // between the last two new frames drawn
    bool forcedDraw_ = false;    // a draw the captures asked for is queued
    LoopCall answerCall_;
    LoopCall patience_;

    bool snapshotting_ = false;
    std::shared_ptr<const PageImage> lastSnapshot_;  // of this navigation
};

}  // namespace platform::web::webkit::detail

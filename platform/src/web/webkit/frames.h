// The pictures of one page that captures hand over: the frames the view composes
// anyway, drawn into reused pictures as it paints them. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/async.h"
#include "platform/web/backend.h"

namespace platform::web::webkit::detail {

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
    struct Waiting {
        Windows::Foundation::AsyncCompletion<std::shared_ptr<const PageImage>> done;
    };

    std::shared_ptr<PageImage> freePicture(int width, int height);
    void scheduleAnswer();
    void answer(bool waitedEnough);
    void finish(std::vector<Waiting> waiting, const std::shared_ptr<const PageImage>& picture);
    void snapshot();

    WebKitWebView* view_;
    GCancellable* cancellable_;
    std::shared_ptr<ComposedFrames*> alive_;  // for snapshots that complete later
    std::vector<std::shared_ptr<PageImage>> pictures_;  // reused once nobody else holds them
    std::shared_ptr<PageImage> latest_;  // the view as drawn last into a picture
    bool missedDraw_ = false;            // a draw since went elsewhere: latest_ may be behind
    std::uint64_t latestPrint_ = 0;      // fingerprint of latest_
    std::uint64_t serial_ = 0;           // of latest_
    std::uint64_t handed_ = 0;           // the newest serial a capture had
    unsigned stillAnswers_ = 0;          // captures in a row that found the page unchanged
    unsigned generation_ = 0;            // navigations ended
    unsigned latestGeneration_ = 0;      // of latest_
    bool trusted_ = true;                // the view's draws show the page as it is
    bool staleKnown_ = false;            // the first draw since the navigation ended came
    std::uint64_t stale_ = 0;            // and showed this (fingerprint)
    std::shared_ptr<const PageImage> lastSnapshot_;  // of this navigation
    bool snapshotting_ = false;
    bool forcedDraw_ = false;            // a draw the captures asked for is queued
    bool transparent_ = true;
    gint64 lastCaptureAt_ = 0;  // monotonic microseconds, of the last capture asked or answered
    std::vector<Waiting> waiting_;
    guint answerSource_ = 0;
    guint patienceSource_ = 0;
};

}  // namespace platform::web::webkit::detail

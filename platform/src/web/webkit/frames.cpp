// Captures take the frames the view composes anyway. WebKit draws a frame when the web
// process has rendered one; while captures run, that draw goes straight into a picture
// of the page's size, reused once nobody holds it any more, so a frame costs one copy
// out of WebKit and none after. A page that does not change composes nothing: a capture
// then waits a little, has WebKit paint a snapshot (the view's frames can lag behind the
// page) and, when that shows nothing new, hands out the same picture again.
//
// After a navigation ends, the view may go on drawing the page it showed before until
// the new one's frames arrive, so its draws are trusted again only once one differs from
// the first it drew after the end. Until then captures take snapshots, which the web
// process paints on request and so show the page as it is.
#include "frames.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "webkit_engine.h"

namespace platform::web::webkit::detail {

using Windows::Foundation::AsyncCompletion;

namespace {

// Draws keep going into pictures this long after the last capture, so a capture loop
// finds each frame drawn already; after that the view draws as cheaply as it can.
constexpr gint64 kCapturingMicroseconds = 250 * 1000;
// How long a capture waits for a frame before it takes the page as unchanged: at first
// briefly, then, while the page stays unchanged, longer each time up to the longest.
constexpr guint kPatienceMilliseconds = 100;
constexpr guint kLongestPatienceMilliseconds = 1000;
// Pictures kept for reuse beyond those in use.
constexpr std::size_t kSparePictures = 3;

// Tells pictures apart cheaply: every 8th row, one pixel in four.
std::uint64_t fingerprint(const PageImage& picture) {
    std::uint64_t h = 1469598103934665603ull ^ std::uint64_t(picture.width) << 32 ^ std::uint64_t(picture.height);
    const std::size_t row = std::size_t(picture.width) * 4;
    for (std::size_t y = 0; y < std::size_t(picture.height); y += 8) {
        const std::uint8_t* p = picture.pixels.data() + y * row;
        for (std::size_t x = 0; x + 4 <= row; x += 16) {
            std::uint32_t v;
            std::memcpy(&v, p + x, 4);
            h = (h ^ v) * 1099511628211ull;
        }
    }
    return h;
}

bool blank(const PageImage& picture) {
    return std::all_of(picture.pixels.begin(), picture.pixels.end(), [](std::uint8_t b) { return b == 0; });
}

bool samePixels(const PageImage& a, const PageImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

}  // namespace

ComposedFrames::ComposedFrames(WebKitWebView* view)
    : view_(view), cancellable_(g_cancellable_new()), alive_(std::make_shared<ComposedFrames*>(this)) {}

ComposedFrames::~ComposedFrames() {
    close();
    g_object_unref(cancellable_);
}

void ComposedFrames::close() {
    if (!view_) return;
    view_ = nullptr;
    alive_.reset();
    g_cancellable_cancel(cancellable_);
    if (answerSource_) g_source_remove(answerSource_);
    if (patienceSource_) g_source_remove(patienceSource_);
    answerSource_ = patienceSource_ = 0;
    for (auto& w : std::exchange(waiting_, {})) w.done.cancel();
    latest_.reset();
    lastSnapshot_.reset();
    pictures_.clear();
}

std::shared_ptr<PageImage> ComposedFrames::freePicture(int width, int height) {
    std::shared_ptr<PageImage> found;
    std::size_t spare = 0;
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        bool free = it->use_count() == 1;
        if (free && ((*it)->width != width || (*it)->height != height || (found && spare >= kSparePictures))) {
            it = pictures_.erase(it);  // of another size, or one spare too many
            continue;
        }
        if (free && !found) found = *it;
        else if (free) ++spare;
        ++it;
    }
    if (found) return found;
    auto made = std::make_shared<PageImage>();
    made->width = width;
    made->height = height;
    made->pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    pictures_.push_back(made);
    return made;
}

gboolean ComposedFrames::draw(cairo_t* cr) {
    if (!view_) return FALSE;
    forcedDraw_ = false;
    const bool capturing = !waiting_.empty() || g_get_monotonic_time() - lastCaptureAt_ < kCapturingMicroseconds;
    GtkWidget* widget = GTK_WIDGET(view_);
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = gtk_widget_get_allocated_width(widget) * scale;
    const int height = gtk_widget_get_allocated_height(widget) * scale;
    if ((!capturing && trusted_) || width <= 0 || height <= 0 ||
        cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) != width * 4) {
        // Nobody looks at the off-screen window: one pixel keeps WebKit's frames coming
        // (drawn here: left to the signal's default, the frames come at a fraction of the rate).
        // The frame kept may now be behind the page; the next capture has the view drawn again
        // and keeps it when that shows the same.
        if (trusted_) missedDraw_ = true;
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, 1, 1);
        cairo_clip(cr);
        GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
        cairo_restore(cr);
        return TRUE;
    }
    auto picture = freePicture(width, height);
    // WebKit blends its frame over what is there.
    std::memset(picture->pixels.data(), 0, picture->pixels.size());
    cairo_surface_t* surface = cairo_image_surface_create_for_data(picture->pixels.data(), CAIRO_FORMAT_ARGB32, width,
                                                                   height, width * 4);
    // Watched: WebKit paints its frame as a picture; a view with no frame to show (before
    // the page's first, or at a new size) at most fills the background.
    cairo_surface_t* watched = cairo_surface_create_observer(surface, CAIRO_SURFACE_OBSERVER_NORMAL);
    bool painted = false;
    auto mark = +[](cairo_surface_t*, cairo_surface_t*, void* data) { *static_cast<bool*>(data) = true; };
    cairo_surface_observer_add_paint_callback(watched, mark, &painted);
    cairo_surface_observer_add_mask_callback(watched, mark, &painted);
    cairo_surface_set_device_scale(watched, scale, scale);
    cairo_t* own = cairo_create(watched);
    GTK_WIDGET_GET_CLASS(widget)->draw(widget, own);
    cairo_destroy(own);
    cairo_surface_finish(watched);
    cairo_surface_destroy(watched);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    if (!painted) {
        latest_.reset();
        return TRUE;
    }
    missedDraw_ = false;
    const std::uint64_t seen = fingerprint(*picture);
    if (!trusted_) {
        // Between two pages WebKit may draw a frame with nothing in it; a page that is all
        // transparent stays with snapshots.
        if (blank(*picture)) return TRUE;
        if (!staleKnown_ || seen == stale_) {
            // Maybe the page that was: what captures hand out keeps coming from snapshots.
            staleKnown_ = true;
            stale_ = seen;
            return TRUE;
        }
        trusted_ = true;
    }
    // The same frame drawn again (a snapshot has the view redraw) is nothing new.
    if (latest_ && latestGeneration_ == generation_ && seen == latestPrint_ && samePixels(*latest_, *picture))
        return TRUE;
    latest_ = std::move(picture);
    latestPrint_ = seen;
    ++serial_;
    latestGeneration_ = generation_;
    if (!waiting_.empty()) scheduleAnswer();
    return TRUE;  // drawn: the window's own surface is nobody's picture
}

ComposedFrames::Capture ComposedFrames::capture(bool transparent) {
    AsyncCompletion<std::shared_ptr<const PageImage>> done;
    if (!view_) {
        done.cancel();
        return done.operation();
    }
    transparent_ = transparent;
    lastCaptureAt_ = g_get_monotonic_time();
    waiting_.push_back({done});
    if ((!latest_ || missedDraw_) && trusted_ && !forcedDraw_) {
        // The view's last draw went nowhere: have it drawn again.
        forcedDraw_ = true;
        gtk_widget_queue_draw(GTK_WIDGET(view_));
    }
    scheduleAnswer();
    if (!patienceSource_) {
        const guint patience = std::min(kPatienceMilliseconds << std::min(stillAnswers_, 4u), kLongestPatienceMilliseconds);
        patienceSource_ = g_timeout_add(patience, +[](gpointer data) -> gboolean {
            auto* self = static_cast<ComposedFrames*>(data);
            self->patienceSource_ = 0;
            self->answer(true);
            return G_SOURCE_REMOVE;
        }, this);
    }
    return done.operation();
}

void ComposedFrames::navigationEnded() {
    ++generation_;
    trusted_ = false;
    missedDraw_ = false;
    staleKnown_ = false;
    latest_.reset();
    lastSnapshot_.reset();
    if (!waiting_.empty()) scheduleAnswer();
}

// Answers come from the loop, never from inside a draw or a capture call.
void ComposedFrames::scheduleAnswer() {
    if (answerSource_) return;
    answerSource_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<ComposedFrames*>(data);
            self->answerSource_ = 0;
            self->answer(false);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ComposedFrames::answer(bool waitedEnough) {
    if (waiting_.empty()) return;
    const bool current = latest_ && latestGeneration_ == generation_ && !missedDraw_;
    if (current && serial_ > handed_) {
        stillAnswers_ = 0;
        handed_ = serial_;
        std::shared_ptr<const PageImage> picture = latest_;
        finish(std::exchange(waiting_, {}), picture);
        return;
    }
    // No new frame in time, or none of the page as it is now to expect: WebKit paints one
    // on request. (The view's frames can lag behind the page; the snapshot shows it as it
    // is, and when it shows nothing new, the frame there is handed out again.)
    if (waitedEnough || (!current && !trusted_)) snapshot();
}

// Completes the captures with the picture. Their continuations may run at once and ask
// for the next capture, so everything else is settled first.
void ComposedFrames::finish(std::vector<Waiting> waiting, const std::shared_ptr<const PageImage>& picture) {
    lastCaptureAt_ = g_get_monotonic_time();  // draws keep going into pictures from the answer on
    if (patienceSource_) g_source_remove(patienceSource_);
    patienceSource_ = 0;
    for (auto& w : waiting) w.done.complete(picture);
}

void ComposedFrames::snapshot() {
    if (snapshotting_) return;
    snapshotting_ = true;
    struct Request {
        std::weak_ptr<ComposedFrames*> frames;
        std::uint64_t serial;
        unsigned generation;
    };
    auto options = transparent_ ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE;
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, options, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            auto frames = request->frames.lock();
            ComposedFrames* self = frames ? *frames : nullptr;
            if (!self) {  // closed: its captures were canceled
                if (surface) cairo_surface_destroy(surface);
                if (error) g_error_free(error);
                return;
            }
            self->snapshotting_ = false;
            if (self->generation_ != request->generation) {
                // A navigation ended meanwhile: the captures want the page it left.
                if (surface) cairo_surface_destroy(surface);
                if (error) g_error_free(error);
                self->answer(false);
                return;
            }
            if (!surface) {
                for (auto& w : std::exchange(self->waiting_, {}))
                    w.done.fail(E_FAIL, error ? error->message : "the page could not be captured");
                if (error) g_error_free(error);
                return;
            }
            std::shared_ptr<PageImage> image = imageFromSurface(surface);
            cairo_surface_destroy(surface);
            // Snapshots and the view's frames of one page can differ slightly (the web
            // process paints them apart), so a snapshot like the one before also means
            // the page has not changed since.
            const bool sameAsBefore = self->lastSnapshot_ && samePixels(*self->lastSnapshot_, *image);
            self->lastSnapshot_ = image;
            const bool unchanged = self->latest_ && self->latestGeneration_ == self->generation_ &&
                                   (sameAsBefore || samePixels(*self->latest_, *image));
            if (unchanged) {
                self->stillAnswers_ = self->serial_ > self->handed_ ? 0 : self->stillAnswers_ + 1;
                self->handed_ = self->serial_;
                self->finish(std::exchange(self->waiting_, {}), self->latest_);
                return;
            }
            self->stillAnswers_ = 0;
            if (self->serial_ == request->serial) {
                // Nothing newer drawn meanwhile: the page as it is, for captures that find
                // it unchanged.
                self->latest_ = image;
                self->missedDraw_ = false;
                self->latestPrint_ = fingerprint(*image);
                self->latestGeneration_ = self->generation_;
                ++self->serial_;
            }
            self->handed_ = self->serial_;
            self->finish(std::exchange(self->waiting_, {}), image);
        },
        new Request{alive_, serial_, generation_});
}

}  // namespace platform::web::webkit::detail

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

#include "cairo_owned.h"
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

std::shared_ptr<PageImage> PicturePool::take(int width, int height) {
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

void LoopCall::schedule(guint milliseconds, std::function<void()> call) {
    cancel();
    struct Data {
        LoopCall* owner;
        std::function<void()> call;
    };
    auto run = +[](gpointer data) -> gboolean {
        auto* d = static_cast<Data*>(data);
        d->owner->id_ = 0;
        d->call();
        return G_SOURCE_REMOVE;
    };
    auto free = +[](gpointer data) { delete static_cast<Data*>(data); };
    auto* data = new Data{this, std::move(call)};
    id_ = milliseconds ? g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, run, data, free)
                       : g_idle_add_full(G_PRIORITY_DEFAULT, run, data, free);
}

void LoopCall::cancel() noexcept {
    if (id_) g_source_remove(std::exchange(id_, 0));
}

ComposedFrames::ComposedFrames(WebKitWebView* view)
    : view_(view), cancellable_(g_cancellable_new()), alive_(std::make_shared<ComposedFrames*>(this)) {}

ComposedFrames::~ComposedFrames() { close(); }

void ComposedFrames::close() {
    if (!view_) return;
    view_ = nullptr;
    alive_.reset();
    g_cancellable_cancel(cancellable_.get());
    answerCall_.cancel();
    patience_.cancel();
    for (auto& w : std::exchange(waiting_, {})) w.done.cancel();
    dropKept();
    lastSnapshot_.reset();
    pictures_.clear();
}

// ---------------------------------------------------------------------------
// Drawing

gboolean ComposedFrames::draw(cairo_t* cr) {
    if (!view_) return FALSE;
    forcedDraw_ = false;
    GtkWidget* widget = GTK_WIDGET(view_);
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = gtk_widget_get_allocated_width(widget) * scale;
    const int height = gtk_widget_get_allocated_height(widget) * scale;
    if ((!capturing() && draws_ == Draws::Trusted) || width <= 0 || height <= 0 ||
        cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) != width * 4) {
        drawOnePixel(widget, cr);
        return TRUE;
    }
    auto picture = pictures_.take(width, height);
    if (paint(*picture, widget, scale)) takeDrawn(std::move(picture));
    else dropKept();
    return TRUE;  // drawn: the window's own surface is nobody's picture
}

bool ComposedFrames::capturing() const {
    return !waiting_.empty() || g_get_monotonic_time() - lastCaptureAt_ < kCapturingMicroseconds;
}

// Nobody looks at the off-screen window: one pixel keeps WebKit's frames coming (drawn
// here: left to the signal's default, the frames come at a fraction of the rate).
void ComposedFrames::drawOnePixel(GtkWidget* widget, cairo_t* cr) {
    // The frame kept may now be behind the page; the next capture has the view drawn again
    // and keeps it when that shows the same.
    if (draws_ == Draws::Trusted && kept_ == Kept::Current) kept_ = Kept::MaybeBehind;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, 1, 1);
    cairo_clip(cr);
    GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
    cairo_restore(cr);
}

// Draws the view's frame into the picture; false when WebKit had no frame to paint.
bool ComposedFrames::paint(PageImage& picture, GtkWidget* widget, int scale) {
    // WebKit blends its frame over what is there.
    std::memset(picture.pixels.data(), 0, picture.pixels.size());
    g_autoptr(cairo_surface_t) surface = cairo_image_surface_create_for_data(
        picture.pixels.data(), CAIRO_FORMAT_ARGB32, picture.width, picture.height, picture.width * 4);
    // Watched: WebKit paints its frame as a picture; a view with no frame to show (before
    // the page's first, or at a new size) at most fills the background.
    g_autoptr(cairo_surface_t) watched = cairo_surface_create_observer(surface, CAIRO_SURFACE_OBSERVER_NORMAL);
    bool painted = false;
    auto mark = +[](cairo_surface_t*, cairo_surface_t*, void* data) { *static_cast<bool*>(data) = true; };
    cairo_surface_observer_add_paint_callback(watched, mark, &painted);
    cairo_surface_observer_add_mask_callback(watched, mark, &painted);
    cairo_surface_set_device_scale(watched, scale, scale);
    {
        g_autoptr(cairo_t) own = cairo_create(watched);
        GTK_WIDGET_GET_CLASS(widget)->draw(widget, own);
    }
    cairo_surface_finish(watched);
    cairo_surface_finish(surface);
    return painted;
}

void ComposedFrames::takeDrawn(std::shared_ptr<PageImage> picture) {
    const std::uint64_t print = fingerprint(*picture);
    if (draws_ != Draws::Trusted && !showsNewPage(*picture, print)) return;
    // The same frame drawn again (a snapshot has the view redraw) is nothing new.
    if (kept_ != Kept::None && print == keptPrint_ && samePixels(*keptPicture_, *picture)) {
        kept_ = Kept::Current;
        return;
    }
    keep(std::move(picture), print);
    const gint64 now = g_get_monotonic_time();
    // Frames further apart than the longest patience are a page that changes now and then.
    frameInterval_ = lastFrameAt_ && now - lastFrameAt_ < gint64(kLongestPatienceMilliseconds) * 1000 ? now - lastFrameAt_ : 0;
    lastFrameAt_ = now;
    if (!waiting_.empty()) scheduleAnswer();
}

// A draw while the view may still show the page before: true once it shows the new one.
bool ComposedFrames::showsNewPage(const PageImage& picture, std::uint64_t print) {
    // Between two pages WebKit may draw a frame with nothing in it; a page that is all
    // transparent stays with snapshots.
    if (blank(picture)) return false;
    if (draws_ == Draws::NewPageUnseen || print == stalePrint_) {
        // Maybe the page that was: what captures hand out keeps coming from snapshots.
        draws_ = Draws::NewPageAwaited;
        stalePrint_ = print;
        return false;
    }
    draws_ = Draws::Trusted;
    return true;
}

void ComposedFrames::keep(std::shared_ptr<PageImage> picture, std::uint64_t print) {
    keptPicture_ = std::move(picture);
    keptPrint_ = print;
    ++keptSerial_;
    kept_ = Kept::Current;
}

void ComposedFrames::dropKept() {
    keptPicture_.reset();
    kept_ = Kept::None;
}

// ---------------------------------------------------------------------------
// Answering captures

ComposedFrames::Capture ComposedFrames::capture(bool transparent) {
    AsyncCompletion<std::shared_ptr<const PageImage>> done;
    if (!view_) {
        done.cancel();
        return done.operation();
    }
    transparent_ = transparent;
    lastCaptureAt_ = g_get_monotonic_time();
    waiting_.push_back({done});
    // The view's last draw went nowhere: have it drawn again.
    if (kept_ != Kept::Current && draws_ == Draws::Trusted) requestDraw();
    scheduleAnswer();
    startPatience();
    return done.operation();
}

void ComposedFrames::navigationEnded() {
    ++generation_;
    draws_ = Draws::NewPageUnseen;
    dropKept();
    lastSnapshot_.reset();
    lastFrameAt_ = frameInterval_ = 0;
    if (!waiting_.empty()) scheduleAnswer();
}

void ComposedFrames::requestDraw() {
    if (forcedDraw_) return;
    forcedDraw_ = true;
    gtk_widget_queue_draw(GTK_WIDGET(view_));
}

// Answers come from the loop, never from inside a draw or a capture call.
void ComposedFrames::scheduleAnswer() {
    if (!answerCall_.pending()) answerCall_.schedule(0, [this] { answer(false); });
}

void ComposedFrames::startPatience() {
    if (patience_.pending()) return;
    guint patience = std::min(kPatienceMilliseconds << std::min(stillAnswers_, 4u), kLongestPatienceMilliseconds);
    // A page whose frames come, only slowly (a busy machine, many views), is given two of
    // its frame intervals: a snapshot would show nothing the next frame does not, and
    // costs the web process a whole paint, which slows every view's frames further.
    const gint64 longest = gint64(kLongestPatienceMilliseconds) * 1000;
    if (frameInterval_ > 0 && g_get_monotonic_time() - lastFrameAt_ < longest)
        patience = std::max(patience, guint(std::min(2 * frameInterval_, longest) / 1000));
    patience_.schedule(patience, [this] { answer(true); });
}

void ComposedFrames::answer(bool waitedEnough) {
    if (waiting_.empty()) return;
    const bool current = kept_ == Kept::Current;
    if (current && keptSerial_ > handed_) {
        stillAnswers_ = 0;
        handOut(keptPicture_);
        return;
    }
    // No new frame in time, or none of the page as it is now to expect: WebKit paints one
    // on request. (The view's frames can lag behind the page; the snapshot shows it as it
    // is, and when it shows nothing new, the frame there is handed out again.)
    if (waitedEnough || (!current && draws_ != Draws::Trusted)) snapshot();
}

void ComposedFrames::handOut(std::shared_ptr<const PageImage> picture) {
    handed_ = keptSerial_;
    finish(std::exchange(waiting_, {}), picture);
}

// Completes the captures with the picture. Their continuations may run at once and ask
// for the next capture, so everything else is settled first.
void ComposedFrames::finish(std::vector<Waiting> waiting, const std::shared_ptr<const PageImage>& picture) {
    lastCaptureAt_ = g_get_monotonic_time();  // draws keep going into pictures from the answer on
    patience_.cancel();
    for (auto& w : waiting) w.done.complete(picture);
}

// ---------------------------------------------------------------------------
// Snapshots

void ComposedFrames::snapshot() {
    if (snapshotting_) return;
    snapshotting_ = true;
    auto options = transparent_ ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE;
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, options, cancellable_.get(),
                                 &ComposedFrames::snapshotReady, new SnapshotRequest{alive_, keptSerial_, generation_});
}

void ComposedFrames::snapshotReady(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(cairo_surface_t) surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Closed: its captures were canceled.
    if (auto frames = request->frames.lock()) (*frames)->snapshotTaken(*request, surface, error);
}

void ComposedFrames::snapshotTaken(const SnapshotRequest& request, cairo_surface_t* surface, const GError* error) {
    snapshotting_ = false;
    if (generation_ != request.generation) {
        // A navigation ended meanwhile: the snapshot may show the page before it.
        answer(false);
        return;
    }
    if (!surface) {
        for (auto& w : std::exchange(waiting_, {}))
            w.done.fail(E_FAIL, error ? error->message : "the page could not be captured");
        return;
    }
    answerWithSnapshot(imageFromSurface(surface), request.serial);
}

// The snapshot shows the page as it is; when it shows nothing new, the kept frame is
// handed out again.
void ComposedFrames::answerWithSnapshot(std::shared_ptr<PageImage> image, std::uint64_t serialAsked) {
    // Snapshots and the view's frames of one page can differ slightly (the web process
    // paints them apart), so a snapshot like the one before also means the page has not
    // changed since.
    const bool sameAsBefore = lastSnapshot_ && samePixels(*lastSnapshot_, *image);
    lastSnapshot_ = image;
    if (kept_ != Kept::None && (sameAsBefore || samePixels(*keptPicture_, *image))) {
        stillAnswers_ = keptSerial_ > handed_ ? 0 : stillAnswers_ + 1;
        handOut(keptPicture_);
        return;
    }
    stillAnswers_ = 0;
    // Nothing newer drawn meanwhile: the page as it is, for captures that find it unchanged.
    if (keptSerial_ == serialAsked) keep(image, fingerprint(*image));
    handOut(std::move(image));
}

}  // namespace platform::web::webkit::detail

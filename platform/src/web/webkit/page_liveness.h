// Two guards of a page in WebKit: whether its web process still answers, and when a load
// may be handed to WebKit. Plain state: the page feeds them the time and runs the timers.
// UI thread only.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace platform::web::webkit::detail {

// Tells when a page has stopped answering: a script sent to its current document, or a
// message WebKit sent its process, has waited kSilenceLimit while the page showed no
// other sign of life. A process that has shown no document yet is only slow to start.
class Liveness {
public:
    // Well past what a busy page takes on a machine that starves it (a PDF document being
    // read, under load, has been silent for over 10 s).
    static constexpr gint64 kSilenceLimit = 30 * G_USEC_PER_SEC;
    // WebKit calls a process unresponsive once it has owed an answer this long.
    static constexpr gint64 kWebKitDelay = 3 * G_USEC_PER_SEC;

    void documentShown(gint64 now);  // scripts sent before the document no longer count
    void processEnded(gint64 now);   // nothing is owed any more
    void answered(gint64 now);       // any sign of life
    void scriptSent(std::uint64_t id, gint64 now);
    void scriptAnswered(std::uint64_t id, gint64 now);
    void scriptForgotten(std::uint64_t id) { owed_.erase(id); }  // ended without an answer of the page
    void responsive(bool answers, gint64 now);  // WebKit's word on the process

    bool owed() const { return !owed_.empty() || webKitSilentSince_ != 0; }
    bool stuck() const { return stuck_; }
    // WebKit calls the process unresponsive.
    bool webKitComplains() const { return webKitSilentSince_ != 0; }
    // How long the page has been silent, when it has just been found stuck.
    std::optional<gint64> check(gint64 now);

private:
    std::map<std::uint64_t, gint64> owed_;  // scripts by id (ids grow with time): when sent
    bool documentShown_ = false;
    gint64 lastSign_ = 0;
    gint64 webKitSilentSince_ = 0;  // 0: WebKit has no complaint
    bool stuck_ = false;
};

// Load calls go to WebKit at once, except while a load it was let go ahead with has not
// begun: a new load in that moment sometimes never runs (seen in fresh web processes
// under load, with no other call between the two). Then the newest call waits until the
// earlier load begins or ends; a waiting call that a newer one replaces is dropped, its
// bookkeeping undone. The newest call is kept until its navigation starts, so that it can
// be made again in a new process.
class LoadGate {
public:
    // A let-through load that shows no sign of beginning by then never will (a fragment
    // step, for one): the wait ends.
    static constexpr guint kBeginWaitMs = 3000;

    // Forgets a waiting call, undoing its bookkeeping (a newer call replaces it, or Stop).
    void drop();
    // Makes the call now, or keeps it (with the undoing of its bookkeeping) for later.
    void call(std::function<void()> load, std::function<void()> undo = {});
    void letThrough() { unbegun_ = true; }
    // The let-through load began or failed, its process ended, or the wait is over.
    void begun();
    void started() { newest_ = nullptr; }  // a navigation started since the newest call
    bool hasNewest() const { return static_cast<bool>(newest_); }
    bool waiting() const { return unbegun_; }
    // Makes the newest call again (its process was replaced); false when there is none.
    bool repeat();

private:
    bool unbegun_ = false;
    std::function<void()> held_, heldUndo_;
    std::function<void()> newest_;
};

}  // namespace platform::web::webkit::detail

// Whether a page's web process still answers. Plain state: the page feeds it the time and
// runs the timers. UI thread only.
#pragma once

#include <glib.h>

#include <cstdint>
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

}  // namespace platform::web::webkit::detail

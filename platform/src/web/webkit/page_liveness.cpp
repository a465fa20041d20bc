/*
 * Each event stamps lastSign_ through answered(), which also clears stuck_; check() measures
 * silence from the later of that sign and the oldest debt, which is the lowest-id owed script or
 * WebKit's complaint.
 */
#include "page_liveness.h"

#include <algorithm>
#include <utility>

namespace platform::web::webkit::detail {

void Liveness::documentShown(gint64 now) {
    documentShown_ = true;
    owed_.clear();
    answered(now);
}

void Liveness::processEnded(gint64 now) {
    documentShown_ = false;
    owed_.clear();
    webKitSilentSince_ = 0;
    answered(now);
}

void Liveness::answered(gint64 now) {
    lastSign_ = now;
    stuck_ = false;
}

void Liveness::scriptSent(std::uint64_t id, gint64 now) {
    if (documentShown_) owed_.emplace(id, now);
}

void Liveness::scriptAnswered(std::uint64_t id, gint64 now) {
    owed_.erase(id);
    answered(now);
}

void Liveness::responsive(bool answers, gint64 now) {
    if (answers) {
        webKitSilentSince_ = 0;
        answered(now);
    } else if (documentShown_) {
        // Backdated by kWebKitDelay so silence counts from when WebKit began waiting, not from
        // when it complained.
        webKitSilentSince_ = now - kWebKitDelay;
    }
}

std::optional<gint64> Liveness::check(gint64 now) {
    if (stuck_ || !owed()) return std::nullopt;
    gint64 since = webKitSilentSince_ ? webKitSilentSince_ : G_MAXINT64;
    if (!owed_.empty()) since = std::min(since, owed_.begin()->second);
    // Example: script sent at 90 s, last sign at 100 s, now 125 s: since is 100, and 25 s is under
    // the limit, so there is no report.
    since = std::max(since, lastSign_);
    if (now - since < kSilenceLimit) return std::nullopt;
    stuck_ = true;
    return now - since;
}

}  // namespace platform::web::webkit::detail

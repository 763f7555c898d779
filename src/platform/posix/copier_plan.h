// How many copier processes a run starts and whether it stripes large files: chosen when the
// share logs on, from the round trip of a cheap request to the server as measured then.
#pragma once

#include <chrono>

namespace tessarine {

struct CopierPlan {
    int copiers = 4;
    bool stripe = true;
    int listers = 2;  // copiers that list folders ahead (0: none list ahead)
};

// Each copy of a file takes several requests one after the other (create, write, times, close,
// rename...), so a copier is idle for a round trip per request. Where a request comes back
// within `kPromptRoundTrip` (a server on this machine, which measures 180-300 us on a busy
// 2-core machine, or one this close), the copies are bound
// by processor time on both sides: one copier per processor (up to four) and no striping, as
// more writers than processors only add switching between them. Where requests wait longer
// for the link, more copies in flight hide the waits (one copier per 32 us of the round trip,
// 6 to 16: a probe in the share's root takes 510-580 us over a LAN of 150 us each way, two
// crossings plus the server's least time per request, and gives 15 or 16),
// and a large file is striped over them, since one connection has one write in flight at a
// time. Folders are listed ahead there too, by one copier per 500 us of the round trip, 2 to 6:
// each lister's log-on costs some 30 ms of processor time on either side, which a short round
// trip does not win back (a no-change run of 111 folders on 2 cores was quickest with 2 listers
// at 150 us each way, and with 6 at 1.5 ms).
inline constexpr std::chrono::microseconds kPromptRoundTrip{400};
CopierPlan PlanCopiers(std::chrono::microseconds roundTrip, unsigned processors);

// Processors this program may run on (at least 1).
unsigned UsableProcessors();

}  // namespace tessarine

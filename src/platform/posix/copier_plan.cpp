#include "platform/posix/copier_plan.h"

#include <sched.h>

#include <algorithm>

namespace tessarine {

namespace {

constexpr unsigned kMostPromptCopiers = 4;
constexpr long kFewestLinkCopiers = 6;
constexpr long kMostLinkCopiers = 16;
constexpr long kRoundTripPerCopier = 32;  // microseconds
constexpr long kFewestListers = 2;
constexpr long kMostListers = 6;
constexpr long kRoundTripPerLister = 500;  // microseconds

}  // namespace

CopierPlan PlanCopiers(std::chrono::microseconds roundTrip, unsigned processors) {
    if (roundTrip < kPromptRoundTrip)
        return CopierPlan{static_cast<int>(std::clamp(processors, 1u, kMostPromptCopiers)), false,
                          0};
    const long wait = static_cast<long>(roundTrip.count());
    return CopierPlan{
        static_cast<int>(
            std::clamp(wait / kRoundTripPerCopier, kFewestLinkCopiers, kMostLinkCopiers)),
        true,
        static_cast<int>(std::clamp(wait / kRoundTripPerLister, kFewestListers, kMostListers))};
}

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    return 1;
}

}  // namespace tessarine

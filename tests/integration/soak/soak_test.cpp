#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <iostream>
#include <limits>
#include <vector>

#include "soak/soak_run.hpp"

namespace velmora {
namespace {

// VELMORA_SOAK_SECONDS when set (a longer run by hand), else the length CTest was configured with.
double soak_seconds() {
    for (const char* name : {"VELMORA_SOAK_SECONDS", "VELMORA_SOAK_DEFAULT_SECONDS"}) {
        bool ok = false;
        const double value = qEnvironmentVariable(name).toDouble(&ok);
        if (ok && value > 0) return value;
    }
    return 60.0;
}

TEST(Soak, WindowCountersEqualCardGroundTruthUnderFaultsAndRelaysEndOff) {
    SoakOptions options;
    options.seconds = soak_seconds();
    // The run itself fails when the resident size keeps growing after the warm-up. Under
    // AddressSanitizer freed memory sits in its quarantine, so the resident size grows by design
    // there; LeakSanitizer checks for leaks at exit instead.
#if defined(__SANITIZE_ADDRESS__)
    options.rss_growth_limit_mb_per_min = std::numeric_limits<double>::infinity();
#endif
    const SoakReport report = SoakRun(options).run();
    std::cout << report.summary();

    for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
    // The faults really happened and the runs really ran.
    EXPECT_GT(report.rtu_drops_injected, 0u);
    EXPECT_GT(report.tcp_errors, 0);
    EXPECT_GT(report.rtu_successful, 100);
    EXPECT_GT(report.tcp_successful, 100);
    // A minute is long enough for the memory trend to be judged at all.
    if (options.seconds >= 60) {
        EXPECT_TRUE(report.rss_growth_judged);
    }
}

// The trend of the samples, not their end points: one step of the allocator in a flat run is a
// small slope, a steady climb is its own rate whatever the first and last readings say.
TEST(SoakMemoryTrend, GrowthPerMinuteIsTheFittedSlopeOfTheSamples) {
    struct Case {
        const char* name;
        std::vector<RssSample> samples;
        double mb_per_min;
    };
    std::vector<RssSample> steady, flat_with_step, noisy_climb;
    for (int i = 0; i <= 24; ++i) {
        const double t = 12.0 + 2.0 * i;
        steady.push_back({t, 50000 + 12 * 2 * i});                              // 12 KiB/s
        flat_with_step.push_back({t, i < 12 ? 50000L : 50132L});                // one 132 KiB step
        noisy_climb.push_back({t, 50000 + 20 * 2 * i + (i % 2 ? 200 : -200)});  // 20 KiB/s, +-200 KiB
    }
    const std::vector<Case> cases = {
        {"no samples", {}, 0.0},
        {"one sample", {{10.0, 50000}}, 0.0},
        {"two samples at one time", {{10.0, 50000}, {10.0, 60000}}, 0.0},
        {"steady 12 KiB/s", steady, 12.0 * 60 / 1024},
        {"falling 1 MiB per minute", {{0.0, 51200}, {30.0, 50688}, {60.0, 50176}}, -1.0},
        {"noisy 20 KiB/s", noisy_climb, 20.0 * 60 / 1024},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(rss_growth_mb_per_min(c.samples), c.mb_per_min, 0.02) << c.name;
    }
    // One step of 132 KiB in the middle of 48 s weighs far less than the steady leak above.
    const double step = rss_growth_mb_per_min(flat_with_step);
    EXPECT_GT(step, 0.0);
    EXPECT_LT(step, SoakOptions{}.rss_growth_limit_mb_per_min);
    EXPECT_GT(rss_growth_mb_per_min(steady), SoakOptions{}.rss_growth_limit_mb_per_min);
}

}  // namespace
}  // namespace velmora

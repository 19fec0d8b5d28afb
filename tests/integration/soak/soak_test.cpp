#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <iostream>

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
    const SoakReport report = SoakRun(options).run();
    std::cout << report.summary();

    for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
    // The faults really happened and the runs really ran.
    EXPECT_GT(report.rtu_drops_injected, 0u);
    EXPECT_GT(report.tcp_errors, 0);
    EXPECT_GT(report.rtu_successful, 100);
    EXPECT_GT(report.tcp_successful, 100);
    // Memory stays flat once the window and the log panes are full: a generous bound that a
    // leak of one event, one log line or one connection per request would pass quickly. Under
    // AddressSanitizer freed memory sits in its quarantine, so the resident size grows by design
    // there; LeakSanitizer checks for leaks at exit instead.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(report.rss_growth_mb(), 16.0);
#endif
}

}  // namespace
}  // namespace velmora

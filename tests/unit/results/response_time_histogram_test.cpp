#include "common/response_time_histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace velmora {
namespace {

using H = ResponseTimeHistogram;

// The nearest-rank percentile of the samples as stored: whole microseconds.
double exact_percentile_us(std::vector<double> us, double q) {
    std::sort(us.begin(), us.end());
    const auto rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(q * static_cast<double>(us.size()))));
    return us[rank - 1];
}

TEST(ResponseTimeHistogram, BucketsTileTheRangeWithoutGapsAndStayNarrow) {
    std::uint64_t expected_low = 0;
    for (std::size_t i = 0; i < H::BUCKET_COUNT; ++i) {
        ASSERT_EQ(H::bucket_low(i), expected_low) << "bucket " << i;
        const std::uint64_t high = H::bucket_high(i);
        ASSERT_GT(high, expected_low);
        // A bucket is never wider than 1/64 of its lower edge, except the exact ones.
        if (i >= 128) {
            ASSERT_LE((high - expected_low) * 64, expected_low) << "bucket " << i;
        }
        ASSERT_EQ(H::bucket_of(expected_low), i);
        ASSERT_EQ(H::bucket_of(high - 1), i);
        expected_low = high;
    }
    EXPECT_EQ(expected_low, H::MAX_TRACKED_US + 1);
    EXPECT_EQ(H::bucket_of(std::numeric_limits<std::uint64_t>::max()), H::BUCKET_COUNT - 1);
}

TEST(ResponseTimeHistogram, EmptyReportsZeroEverywhere) {
    const H h;
    EXPECT_EQ(h.count(), 0u);
    EXPECT_EQ(h.min_s(), 0.0);
    EXPECT_EQ(h.max_s(), 0.0);
    EXPECT_EQ(h.mean_s(), 0.0);
    EXPECT_EQ(h.percentile_s(0.95), 0.0);
}

TEST(ResponseTimeHistogram, MinMaxMeanLastAreExactAndClearForgetsThem) {
    H h;
    for (const double s : {0.0286, 0.0052, 0.7501, 0.0300}) h.add(s);
    EXPECT_EQ(h.count(), 4u);
    EXPECT_DOUBLE_EQ(h.min_s(), 0.0052);
    EXPECT_DOUBLE_EQ(h.max_s(), 0.7501);
    EXPECT_DOUBLE_EQ(h.last_s(), 0.0300);
    EXPECT_DOUBLE_EQ(h.mean_s(), (0.0286 + 0.0052 + 0.7501 + 0.0300) / 4);
    // The 95th percentile's rank of 4 samples is the largest, within its bucket's error.
    EXPECT_NEAR(h.percentile_s(0.95), 0.7501, 0.7501 / 128);
    EXPECT_NEAR(h.percentile_s(0.5), 0.0286, 0.0286 / 128);
    h.clear();
    EXPECT_EQ(h.count(), 0u);
    EXPECT_EQ(h.percentile_s(0.95), 0.0);
    h.add(0.010);
    EXPECT_DOUBLE_EQ(h.min_s(), 0.010);
    EXPECT_DOUBLE_EQ(h.percentile_s(0.5), 0.010);
}

TEST(ResponseTimeHistogram, NegativeNanAndHugeTimesStayInsideTheBuckets) {
    H h;
    h.add(-1.0);
    h.add(std::numeric_limits<double>::quiet_NaN());
    h.add(1e9);
    EXPECT_EQ(h.count(), 3u);
    EXPECT_EQ(h.min_s(), 0.0);
    EXPECT_EQ(h.max_s(), 1e9);
    EXPECT_EQ(h.percentile_s(0.5), 0.0);
    // The huge one shares the last bucket; the answer is clamped to the exact maximum.
    EXPECT_LE(h.percentile_s(1.0), 1e9);
    EXPECT_GE(h.percentile_s(1.0), static_cast<double>(H::bucket_low(H::BUCKET_COUNT - 1)) * 1e-6);
}

// The estimator against the exact nearest-rank percentile on random samples of the shapes a
// bus produces: tight around the wire time, a long tail of late replies, two populations
// (a card behind a slow adapter), sub-millisecond loopback times. Error bound: 1/128 of the
// value plus the half microsecond of rounding.
TEST(ResponseTimeHistogram, PercentilesMatchExactValuesWithinTheBucketError) {
    struct Shape {
        const char* name;
        std::function<double(std::mt19937_64&)> draw_us;
    };
    const std::vector<Shape> shapes = {
        {"tight normal 28.6 ms", [](auto& g) { return std::normal_distribution<double>(28600, 300)(g); }},
        {"lognormal tail", [](auto& g) { return std::lognormal_distribution<double>(9.0, 0.8)(g); }},
        {"bimodal 5 ms / 21 ms",
         [](auto& g) {
             return std::bernoulli_distribution(0.8)(g) ? std::normal_distribution<double>(5200, 80)(g)
                                                        : std::normal_distribution<double>(21000, 900)(g);
         }},
        {"loopback 20..400 us", [](auto& g) { return std::uniform_real_distribution<double>(20, 400)(g); }},
        {"uniform up to timeout", [](auto& g) { return std::uniform_real_distribution<double>(0, 750000)(g); }},
    };
    std::mt19937_64 gen(20261215);
    for (const Shape& shape : shapes) {
        for (const std::size_t n : {1u, 7u, 20u, 1000u, 50000u}) {
            H h;
            std::vector<double> us;
            for (std::size_t i = 0; i < n; ++i) {
                const double v = std::max(0.0, std::round(shape.draw_us(gen)));
                us.push_back(v);
                h.add(v * 1e-6);
            }
            for (const double q : {0.5, 0.9, 0.95, 0.99, 1.0}) {
                const double exact = exact_percentile_us(us, q);
                const double estimate = h.percentile_s(q) * 1e6;
                EXPECT_NEAR(estimate, exact, exact / 128.0 + 0.5) << shape.name << ", n=" << n << ", q=" << q;
            }
        }
    }
}

}  // namespace
}  // namespace velmora

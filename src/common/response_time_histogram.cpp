#include "common/response_time_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora {

namespace {

std::uint64_t to_us(double seconds) {
    if (!(seconds > 0.0)) return 0;  // negative, zero and NaN
    const double us = std::round(seconds * 1e6);
    if (us >= static_cast<double>(ResponseTimeHistogram::MAX_TRACKED_US)) return ResponseTimeHistogram::MAX_TRACKED_US;
    return static_cast<std::uint64_t>(us);
}

}  // namespace

// Index layout: [0, 128) one microsecond each; then for each shift s = 1..MAX_SHIFT the values
// [64 << s, 128 << s) in 64 buckets of 2^s microseconds.
std::size_t ResponseTimeHistogram::bucket_of(std::uint64_t us) {
    us = std::min(us, MAX_TRACKED_US);
    if (us < 2 * SUB_BUCKETS) return static_cast<std::size_t>(us);
    // The highest set bit is at 7 or more; shift so that what is left lies in [64, 128).
    const int shift = std::bit_width(us) - 1 - SUB_BUCKET_BITS;
    const std::uint64_t sub = (us >> shift) - SUB_BUCKETS;
    return static_cast<std::size_t>(2 * SUB_BUCKETS + static_cast<std::uint64_t>(shift - 1) * SUB_BUCKETS + sub);
}

std::uint64_t ResponseTimeHistogram::bucket_low(std::size_t index) {
    if (index < 2 * SUB_BUCKETS) return index;
    const std::uint64_t rest = index - 2 * SUB_BUCKETS;
    const int shift = static_cast<int>(rest / SUB_BUCKETS) + 1;
    return (SUB_BUCKETS + rest % SUB_BUCKETS) << shift;
}

std::uint64_t ResponseTimeHistogram::bucket_high(std::size_t index) {
    if (index < 2 * SUB_BUCKETS) return index + 1;
    const int shift = static_cast<int>((index - 2 * SUB_BUCKETS) / SUB_BUCKETS) + 1;
    return bucket_low(index) + (std::uint64_t{1} << shift);
}

void ResponseTimeHistogram::add(double seconds) {
    if (std::isnan(seconds) || seconds < 0.0) seconds = 0.0;
    ++buckets_[bucket_of(to_us(seconds))];
    if (count_ == 0) {
        min_s_ = max_s_ = seconds;
    } else {
        min_s_ = std::min(min_s_, seconds);
        max_s_ = std::max(max_s_, seconds);
    }
    ++count_;
    sum_s_ += seconds;
    last_s_ = seconds;
}

void ResponseTimeHistogram::clear() { *this = ResponseTimeHistogram{}; }

double ResponseTimeHistogram::percentile_s(double q) const {
    if (count_ == 0) return 0.0;
    q = std::clamp(q, 0.0, 1.0);
    const auto rank =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_))));
    // The rank sits near the top for the percentiles shown, so walk down from the highest
    // bucket: a tight distribution ends the walk after a few buckets.
    const std::uint64_t above_allowed = count_ - rank;  // samples that may lie above the answer
    std::uint64_t above = 0;
    std::size_t index = bucket_of(to_us(max_s_));
    for (;; --index) {
        above += buckets_[index];
        if (above > above_allowed || index == 0) break;
    }
    if (index < 2 * SUB_BUCKETS) return std::clamp(static_cast<double>(index) * 1e-6, min_s_, max_s_);
    const double middle = (static_cast<double>(bucket_low(index)) + static_cast<double>(bucket_high(index) - 1)) / 2.0;
    return std::clamp(middle * 1e-6, min_s_, max_s_);
}

}  // namespace velmora

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

// Response times of one card in constant memory, however long a test runs.
//
// A log-linear histogram over whole microseconds: below 128 us every microsecond has its own
// bucket; above, each power of two is split into 64 equal buckets, so a bucket is never wider
// than 1/64 of its lower edge. A percentile is reported as the middle of the bucket that holds
// its rank (clamped to the exact minimum and maximum), which puts it within 1/128 (0.8 %) of
// the exact nearest-rank value, plus half a microsecond of rounding. Times beyond
// MAX_TRACKED_US share the last bucket; minimum, maximum, mean and last stay exact.
class ResponseTimeHistogram {
public:
    static constexpr int SUB_BUCKET_BITS = 6;
    static constexpr std::uint64_t SUB_BUCKETS = std::uint64_t{1} << SUB_BUCKET_BITS;    // 64 per octave
    static constexpr int MAX_SHIFT = 21;                                                 // up to 2^28 us
    static constexpr std::uint64_t MAX_TRACKED_US = (2 * SUB_BUCKETS << MAX_SHIFT) - 1;  // about 268 s
    static constexpr std::size_t BUCKET_COUNT = 2 * SUB_BUCKETS + MAX_SHIFT * SUB_BUCKETS;

    void add(double seconds);
    void clear();

    std::uint64_t count() const { return count_; }
    // All in seconds; 0 while nothing was added.
    double last_s() const { return last_s_; }
    double min_s() const { return count_ ? min_s_ : 0.0; }
    double max_s() const { return count_ ? max_s_ : 0.0; }
    double mean_s() const { return count_ ? sum_s_ / static_cast<double>(count_) : 0.0; }
    // Nearest-rank percentile, q in (0, 1]: the smallest time that at least q of the samples
    // do not exceed, within the bucket error above. 0 while nothing was added.
    double percentile_s(double q) const;

    static std::size_t bucket_of(std::uint64_t us);
    // Lowest and one past the highest microsecond value that falls in a bucket.
    static std::uint64_t bucket_low(std::size_t index);
    static std::uint64_t bucket_high(std::size_t index);

private:
    std::array<std::uint64_t, BUCKET_COUNT> buckets_{};
    std::uint64_t count_ = 0;
    double sum_s_ = 0.0;
    double min_s_ = 0.0;
    double max_s_ = 0.0;
    double last_s_ = 0.0;
};

}  // namespace velmora

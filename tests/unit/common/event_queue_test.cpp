#include "common/event_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

// A job posts a counter and the per-card totals it adds to while the pump takes batches: no
// batch ever ends between the two.
TEST(EventQueue, EventsPostedTogetherNeverSplitAcrossTakes) {
    EventQueue queue;
    constexpr long long PAIRS = 20000;
    std::thread job([&queue] {
        for (long long i = 1; i <= PAIRS; ++i)
            queue.post_together(
                ev::Successful{i},
                ev::CardResult{CardResultPayload{
                    .card_index = 0, .slave_id = 1, .generation = 0, .counts = CardCounts{.confirmed = i}}});
    });
    long long taken = 0;
    while (taken < 2 * PAIRS) {
        const std::deque<Event> batch = queue.take_all();
        ASSERT_EQ(batch.size() % 2, 0u);
        for (std::size_t i = 0; i < batch.size(); i += 2) {
            ASSERT_TRUE(batch[i].is<ev::Successful>());
            ASSERT_TRUE(batch[i + 1].is<ev::CardResult>());
            ASSERT_EQ(batch[i].as<ev::Successful>().value, taken / 2 + 1);
            ASSERT_EQ(batch[i + 1].as<ev::CardResult>().totals.counts.confirmed, taken / 2 + 1);
            taken += 2;
        }
    }
    job.join();
    EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace velmora

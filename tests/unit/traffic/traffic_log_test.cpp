/*
 * Tests TrafficLog, a ring of entries per channel numbered by seq, and TrafficFeed, which reads
 * both rings and merges them by time. take_since returns what a reader has missed since a given
 * seq. The feed remembers its own position, caps how much it hands over per take, and reports the
 * rest as lost. Also covered: row and text formatting, the clock text, and two writer threads
 * appending while a feed reads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/traffic_log.hpp"
#include "jobs/traffic_feed.hpp"

namespace velmora {
namespace {

// Writes n big-endian in four bytes so that each payload names its entry; numbered(258) gives 00
// 00 01 02. number_of reads it back.
std::vector<std::uint8_t> numbered(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

std::uint32_t number_of(const TrafficEntry& e) {
    return (static_cast<std::uint32_t>(e.bytes[0]) << 24) | (e.bytes[1] << 16) | (e.bytes[2] << 8) | e.bytes[3];
}

TEST(TrafficLog, RingKeepsTheNewestEntriesAndCountsWhatAReaderMissed) {
    // A 5-slot ring given 12 appends keeps seqs 8 to 12, so the oldest 7 are dropped.
    TrafficLog log(5);
    for (std::uint32_t i = 1; i <= 12; ++i)
        log.append(TrafficChannel::Rtu, TrafficDirection::Tx, TrafficMark::Request, numbered(i), i);
    EXPECT_EQ(log.size(TrafficChannel::Rtu), 5u);
    EXPECT_EQ(log.size(TrafficChannel::Tcp), 0u);

    struct Case {
        std::uint64_t after;
        std::uint64_t lost;
        std::vector<std::uint32_t> numbers;
    };
    // The lost count is the number of dropped entries after the reader's position, and a reader
    // already past the writer gets nothing.
    const Case cases[] = {
        {0, 7, {8, 9, 10, 11, 12}},                            // a reader that never read loses what the ring dropped
        {7, 0, {8, 9, 10, 11, 12}},                            // exactly at the ring's oldest
        {10, 0, {11, 12}},          {12, 0, {}}, {40, 0, {}},  // ahead of the writer: nothing
    };
    // The same out is reused without clearing, so take_since must replace its contents rather than
    // append to them.
    std::vector<TrafficEntry> out;
    for (const Case& c : cases) {
        EXPECT_EQ(log.take_since(TrafficChannel::Rtu, c.after, out), c.lost) << c.after;
        std::vector<std::uint32_t> got;
        for (const TrafficEntry& e : out) got.push_back(number_of(e));
        EXPECT_EQ(got, c.numbers) << c.after;
        // seq starts at 1 and grows by one per append on the channel, so it matches the number in
        // the payload.
        for (const TrafficEntry& e : out) EXPECT_EQ(e.seq, number_of(e));
    }
}

TEST(TrafficLog, DefaultRingHoldsTenThousandPerTransportAndRunsLongerThanOneEntryAreSplit) {
    TrafficLog log;
    const std::vector<std::uint8_t> frame(8, 0x11);
    for (int i = 0; i < 25'000; ++i) {
        log.append(TrafficChannel::Tcp, TrafficDirection::Rx, TrafficMark::Reply, frame, i);
        if (i < 3) log.append(TrafficChannel::Rtu, TrafficDirection::Rx, TrafficMark::Reply, frame, i);
    }
    EXPECT_EQ(log.size(TrafficChannel::Tcp), TRAFFIC_RING_SIZE);
    EXPECT_EQ(log.size(TrafficChannel::Rtu), 3u);  // one transport's flood does not push out the other's
    std::vector<TrafficEntry> out;
    // 25,000 appends into a ring of TRAFFIC_RING_SIZE leave seqs 15,001 to 25,000, and the 15,000
    // before them are lost.
    EXPECT_EQ(log.take_since(TrafficChannel::Tcp, 0, out), 15'000u);
    ASSERT_EQ(out.size(), TRAFFIC_RING_SIZE);
    EXPECT_EQ(out.front().seq, 15'001u);
    EXPECT_EQ(out.back().seq, 25'000u);

    // Two full entries plus 3 bytes: one append is stored as three entries that share the mark and
    // since_request_ms, and the last entry holds 3 bytes.
    std::vector<std::uint8_t> noise(2 * TRAFFIC_ENTRY_BYTES + 3);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i);
    log.append(TrafficChannel::Rtu, TrafficDirection::Rx, TrafficMark::Discarded, noise, 9.0, 4.0);
    // After the RTU ring's first 3 entries, only the three pieces of the split append remain.
    log.take_since(TrafficChannel::Rtu, 3, out);
    ASSERT_EQ(out.size(), 3u);
    std::vector<std::uint8_t> joined;
    for (const TrafficEntry& e : out) {
        EXPECT_EQ(e.mark, TrafficMark::Discarded);
        EXPECT_EQ(e.since_request_ms, 4.0);
        joined.insert(joined.end(), e.data().begin(), e.data().end());
    }
    EXPECT_EQ(joined, noise);
    EXPECT_EQ(out.back().size, 3u);
}

TEST(TrafficFeed, RowsOfBothTransportsAreMergedByTimeAndFormatted) {
    TrafficLog log;
    const std::vector<std::uint8_t> request = {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x3F, 0x55};
    const std::vector<std::uint8_t> reply = {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x54, 0x0D};
    const std::vector<std::uint8_t> tcp_request = {0x00, 0x11, 0x00, 0x00, 0x00, 0x06,
                                                   0x01, 0x01, 0x00, 0x00, 0x00, 0x08};
    log.append(TrafficChannel::Rtu, TrafficDirection::Tx, TrafficMark::Request, request, 100.000);
    log.append(TrafficChannel::Tcp, TrafficDirection::Tx, TrafficMark::Request, tcp_request, 100.010);
    // Only this RX entry gets since_request_ms (28.64), which the row shows rounded as "28.6"; the
    // TX rows show an empty "+ms".
    log.append(TrafficChannel::Rtu, TrafficDirection::Rx, TrafficMark::Reply, reply, 100.0286, 28.64);

    TrafficFeed feed(log);
    std::vector<TrafficEntry> entries;
    // The entries were appended in time order across both channels, so the merged rows come out
    // RTU, TCP, RTU.
    EXPECT_EQ(feed.take(entries), 0u);
    std::vector<TrafficRow> rows;
    for (const TrafficEntry& e : entries) rows.push_back(make_traffic_row(e, log));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].canal, "RTU");
    EXPECT_EQ(rows[0].sentido, "TX");
    EXPECT_EQ(rows[0].plus_ms, "");
    EXPECT_EQ(rows[0].bytes, "01 0F 00 00 00 08 01 01 3F 55");
    EXPECT_EQ(rows[0].detalle, "ID 1 FC15 mascara 0x01");
    EXPECT_EQ(rows[1].canal, "TCP");
    EXPECT_EQ(rows[1].detalle, "tid 17 unidad 1 FC01 leer 8 coils");
    EXPECT_EQ(rows[2].sentido, "RX");
    EXPECT_EQ(rows[2].plus_ms, "28.6");
    EXPECT_EQ(rows[2].detalle, "ID 1 respuesta FC15");
    // Only the pattern is checked, because the hour depends on the local time zone.
    EXPECT_TRUE(std::regex_match(rows[0].hora, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)"))) << rows[0].hora;

    // A second take sees only what came since.
    entries.clear();
    // The feed's position has moved past everything, so a take with nothing new returns nothing.
    feed.take(entries);
    EXPECT_TRUE(entries.empty());
    log.append(TrafficChannel::Tcp, TrafficDirection::Rx, TrafficMark::Discarded, std::vector<std::uint8_t>{0xAA},
               101.0, 1.0);
    feed.take(entries);
    ASSERT_EQ(entries.size(), 1u);
    rows = {make_traffic_row(entries[0], log)};
    EXPECT_EQ(rows[0].detalle, "bytes descartados");

    // Tab-separated, with a header row first; each row's fields are in the header's order.
    const std::string text = traffic_rows_text({&rows[0]});
    EXPECT_EQ(text,
              "Hora\tCanal\tSentido\t+ms\tBytes\tDetalle\n" + rows[0].hora + "\tTCP\tRX\t1.0\tAA\tbytes descartados\n");
}

TEST(TrafficFeed, ATakeHandsOverAtMostItsCountOfTheNewestAcrossBothTransports) {
    TrafficLog log;
    for (std::uint32_t i = 1; i <= 6; ++i) {
        log.append(TrafficChannel::Rtu, TrafficDirection::Tx, TrafficMark::Request, numbered(i), 2.0 * i);
        log.append(TrafficChannel::Tcp, TrafficDirection::Tx, TrafficMark::Request, numbered(100 + i), 2.0 * i + 1);
    }
    // Six entries per channel, RTU at times 2i and TCP at 2i+1, with a cap of 3. The newest three
    // per ring are RTU 4, 5, 6 (times 8, 10, 12) and TCP 104, 105, 106 (times 9, 11, 13). The
    // newest three by time are 105, 6 and 106, and 12 - 3 = 9 are lost.
    TrafficFeed feed(log, 3);
    std::vector<TrafficEntry> taken;
    EXPECT_EQ(feed.take(taken), 9u);
    std::vector<std::uint32_t> numbers;
    for (const TrafficEntry& e : taken) numbers.push_back(number_of(e));
    // Each ring hands over its newest three, and of those six the newest three by time go on.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{105, 6, 106}));
    taken.clear();
    // Skipped entries are reported as lost only once; the next take starts after them.
    EXPECT_EQ(feed.take(taken), 0u);
    EXPECT_TRUE(taken.empty()) << "what was skipped is not handed over later";
}

TEST(TrafficClock, LocalTimeWithMilliseconds) {
    // 1.5 s past a whole second, whatever the time zone: only the fraction is fixed.
    const std::string text = traffic_clock_text(1'700'000'000.5);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d\.500)"))) << text;
    // .9996 is cut to .999, not rounded up to the next second. substr(8) starts at the dot of
    // "HH:MM:SS.mmm".
    EXPECT_EQ(traffic_clock_text(1'700'000'000.9996).substr(8), ".999");
}

// Two jobs on the two transports append at once while the window reads: every entry arrives,
// and each transport's entries keep the order in which its job captured them.
TEST(TrafficFeed, EntriesOfTwoConcurrentJobsKeepTheirOwnOrder) {
    TrafficLog log;
    constexpr std::uint32_t PER_JOB = 5'000;
    auto job = [&log](TrafficChannel channel) {
        for (std::uint32_t i = 1; i <= PER_JOB; ++i) {
            // Stamps run backwards now and then: order within a transport is the capture's.
            const double t = static_cast<double>(i) - (i % 7 == 0 ? 1.5 : 0.0);
            log.append(channel, TrafficDirection::Tx, TrafficMark::Request, numbered(i), t);
        }
    };
    std::thread rtu(job, TrafficChannel::Rtu);
    std::thread tcp(job, TrafficChannel::Tcp);
    TrafficFeed feed(log);
    std::vector<TrafficEntry> taken;
    std::uint64_t lost = 0;
    // 5,000 appends per channel stay under the ring's default size, so lost must stay zero; take
    // appends to taken across the loop.
    while (taken.size() < 2 * PER_JOB) {
        lost += feed.take(taken);
        ASSERT_EQ(lost, 0u);
        if (taken.size() < 2 * PER_JOB) std::this_thread::yield();
    }
    rtu.join();
    tcp.join();
    std::uint32_t next_rtu = 1;
    std::uint32_t next_tcp = 1;
    // A counter per channel checks that the entries of one job arrive in the order that job
    // appended them.
    for (const TrafficEntry& e : taken) {
        std::uint32_t& next = e.channel == TrafficChannel::Rtu ? next_rtu : next_tcp;
        ASSERT_EQ(number_of(e), next) << (e.channel == TrafficChannel::Rtu ? "RTU" : "TCP");
        ++next;
    }
    EXPECT_EQ(next_rtu, PER_JOB + 1);
    EXPECT_EQ(next_tcp, PER_JOB + 1);
}

}  // namespace
}  // namespace velmora

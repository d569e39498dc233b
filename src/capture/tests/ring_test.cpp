/*
 * Tests the float ring that AudioRing::create splits into a producer half and a consumer half over
 * a fixed capacity. The producer asks for a write region, fills it and commits; the consumer asks
 * for a read region, reads it and releases it. A region is two spans, first and second, so a
 * request crossing the end of storage wraps with no copy. The tests cover capacity when full
 * versus empty, wrap order, dropping either half first, and order under concurrent use.
 */
#include "capture/ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korva::capture {
namespace {

TEST(AudioRing, StartsEmptyAfterThePreFill) {
  auto [producer, consumer] = AudioRing::create(8);
  EXPECT_EQ(producer.free_slots(), 8u);
  EXPECT_EQ(consumer.readable(), 0u);
  RingRegion r;
  EXPECT_FALSE(consumer.read_region(1, r));
}

TEST(AudioRing, FullAndEmptyDifferAndRegionsWrap) {
  auto [producer, consumer] = AudioRing::create(8);
  RingRegion r;
  for (int round = 0; round < 5; ++round) {
    // Fill completely: the ring is full, not empty.
    ASSERT_EQ(producer.free_slots(), 8u);
    ASSERT_TRUE(producer.write_region(8, r));
    // The whole capacity may be requested at once, but one slot more is refused.
    ASSERT_FALSE(producer.write_region(9, r));
    float v = 0;
    for (auto& s : r.first) s = v++;
    for (auto& s : r.second) s = v++;
    producer.commit(8);
    EXPECT_EQ(producer.free_slots(), 0u);
    EXPECT_EQ(consumer.readable(), 8u);
    // Read 5, then write 3 (wrapping), then read the 6 left in order.
    ASSERT_TRUE(consumer.read_region(5, r));
    EXPECT_EQ(r.size(), 5u);
    consumer.release(5);
    ASSERT_EQ(producer.free_slots(), 5u);
    ASSERT_TRUE(producer.write_region(3, r));
    for (auto& s : r.first) s = v++;
    for (auto& s : r.second) s = v++;
    producer.commit(3);
    ASSERT_EQ(consumer.readable(), 6u);
    ASSERT_TRUE(consumer.read_region(6, r));
    std::vector<float> got(r.first.begin(), r.first.end());
    got.insert(got.end(), r.second.begin(), r.second.end());
    EXPECT_EQ(got, (std::vector<float>{5, 6, 7, 8, 9, 10}));
    // If the region did not wrap, first must hold all six values.
    EXPECT_FALSE(r.second.empty() && r.first.size() != 6);
    consumer.release(6);
  }
}

TEST(AudioRing, EitherHalfMayGoFirst) {
  {
    auto [producer, consumer] = AudioRing::create(16);
    consumer.abandon();
  }
  {
    auto pair = AudioRing::create(16);
    RingProducer p = std::move(pair.first);
    { RingProducer gone = std::move(p); }
    EXPECT_EQ(pair.second.readable(), 0u);
  }
}

TEST(AudioRing, ConcurrentProducerAndConsumerKeepOrder) {
  auto [producer, consumer] = AudioRing::create(64);
  constexpr std::uint64_t kTotal = 200000;
  // Writes at most 7 at a time into 64 slots, so regions often straddle the wrap point. Values mod
  // 4096 stay exact as floats.
  std::thread writer([&p = producer] {
    std::uint64_t next = 0;
    RingRegion r;
    while (next < kTotal) {
      std::uint64_t n = std::min<std::uint64_t>(p.free_slots(), 7);
      n = std::min(n, kTotal - next);
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_TRUE(p.write_region(n, r));
      for (auto& s : r.first) s = static_cast<float>(next++ % 4096);
      for (auto& s : r.second) s = static_cast<float>(next++ % 4096);
      p.commit(n);
    }
  });
  std::uint64_t expect = 0;
  RingRegion r;
  while (expect < kTotal) {
    // Takes whatever is readable at once, so read sizes differ from write sizes.
    std::uint64_t n = consumer.readable();
    if (n == 0) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_TRUE(consumer.read_region(n, r));
    for (float s : r.first) ASSERT_EQ(s, static_cast<float>(expect++ % 4096));
    for (float s : r.second) ASSERT_EQ(s, static_cast<float>(expect++ % 4096));
    consumer.release(n);
  }
  writer.join();
}

}  // namespace
}  // namespace korva::capture

/*
 * Tests build_phf, which gives a key list a layout of seed, per-bucket displacements and each
 * key's slot, and phf_slot, which must find each key's slot again from phf_hashes of the key and
 * the seed.
 */
#include "webui/perfect_hash.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

namespace korva::webui {
namespace {

std::vector<std::string> generated_keys(std::size_t n) {
  std::vector<std::string> keys;
  // The decimal index alone keeps every key unique; the hex part makes keys differ further along
  // as well.
  for (std::size_t i = 0; i < n; ++i) keys.push_back(fmt::format("/assets/chunk-{}-{:x}.js", i, i * 2654435761u));
  return keys;
}

TEST(PerfectHash, GivesEveryKeyItsOwnSlotThatTheLookupFindsAgain) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 24u, 257u}) {
    std::vector<std::string> keys = generated_keys(n);
    auto layout = build_phf(keys);
    ASSERT_TRUE(layout) << layout.error();
    // One displacement per bucket, rounded up: with 4 keys per bucket, 257 keys would need 65
    // buckets.
    EXPECT_EQ(layout->displacements.size(), (n + kKeysPerBucket - 1) / kKeysPerBucket);
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t slot = phf_slot(phf_hashes(keys[i], layout->seed), layout->displacements, n);
      EXPECT_EQ(slot, layout->slot_of_key[i]) << keys[i];
      slots.insert(slot);
    }
    EXPECT_EQ(slots.size(), n) << "keys share a slot";
    // n distinct slots all below n means the slots are exactly 0 to n-1, so no slot is left empty.
    EXPECT_LT(*slots.rbegin(), n);
  }
}

TEST(PerfectHash, SameKeysGiveTheSameLayoutAndRepeatedKeysAreRefused) {
  std::vector<std::string> keys = generated_keys(24);
  auto a = build_phf(keys), b = build_phf(keys);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->seed, b->seed);
  EXPECT_EQ(a->slot_of_key, b->slot_of_key);

  // An empty list still builds; a repeated key can have no slot of its own and is refused.
  EXPECT_TRUE(build_phf(std::vector<std::string>{}).has_value());
  keys.push_back(keys.front());
  EXPECT_FALSE(build_phf(keys).has_value());
}

}  // namespace
}  // namespace korva::webui

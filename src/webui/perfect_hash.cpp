/*
 * Builds and evaluates a hash-and-displace perfect hash over a fixed key list. phf_hashes turns a
 * key and a seed into three 32-bit values. build_phf sorts the keys into buckets by g, then takes
 * the buckets fullest first and searches displacement pairs until each bucket's keys land on
 * distinct free slots; when a bucket cannot be placed it retries with a new seed. phf_slot is the
 * lookup side and must get hashes made with the layout's seed, the layout's displacements, and
 * slots equal to the key count.
 */
#include "webui/perfect_hash.h"

#include <algorithm>
#include <numeric>
#include <set>

#include <fmt/format.h>

namespace korva::webui {

namespace {

std::uint64_t mix(std::uint64_t x) {
  // The splitmix64 finaliser: spreads every input bit over the whole word.
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

PhfHashes phf_hashes(std::string_view key, std::uint64_t seed) {
  // FNV-1a started from the seed, so that a new seed gives new hashes.
  std::uint64_t h = 0xcbf29ce484222325ull ^ mix(seed);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  std::uint64_t a = mix(h);
  std::uint64_t b = mix(a);
  // g and f1 are the high and low halves of one mixed word; f2 is the low half of a second mix of
  // that word.
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

std::size_t phf_slot(const PhfHashes& h, std::span<const Displacement> displacements, std::size_t slots) {
  const Displacement& d = displacements[h.g % displacements.size()];
  // This sum cannot wrap: it is at most (2^32−1)² + 2·(2^32−1), which is exactly 2^64−1. With d1 =
  // 0 the slot ignores f1 and is just (d2 + f2) mod slots.
  std::uint64_t v = std::uint64_t{d.d2} + std::uint64_t{h.f1} * d.d1 + h.f2;
  return static_cast<std::size_t>(v % slots);
}

std::expected<PhfLayout, std::string> build_phf(std::span<const std::string> keys) {
  const std::size_t n = keys.size();
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != n)
    return std::unexpected(std::string("the keys of a perfect hash must be distinct"));
  PhfLayout layout;
  if (n == 0) return layout;
  // The bucket count rounds up, so 12 keys make 3 buckets and 10 keys make 2.
  const std::size_t buckets = (n + kKeysPerBucket - 1) / kKeysPerBucket;

  std::uint64_t seed = 0x6b6f727661ull;  // any fixed start keeps the output reproducible
  for (int attempt = 0; attempt < 1000; ++attempt, seed = mix(seed)) {
    std::vector<PhfHashes> hashes(n);
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = phf_hashes(keys[i], seed);
      members[hashes[i].g % buckets].push_back(i);
    }
    // The fullest buckets go first, while most slots are still free.
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so buckets of equal size keep their index order and the same keys always
    // lead to the same search.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    std::vector<bool> taken(n, false);
    std::vector<Displacement> displacements(buckets);
    std::vector<std::size_t> slot_of_key(n);
    bool placed_all = true;
    for (std::size_t bucket : order) {
      const auto& keys_here = members[bucket];
      if (keys_here.empty()) continue;
      bool placed = false;
      std::vector<std::size_t> slots(keys_here.size());
      // Each bucket tries up to n × n pairs, with d1 in the outer loop; there are n slots for n
      // keys, so a finished table is exactly full.
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          Displacement d{d1, d2};
          bool fits = true;
          for (std::size_t k = 0; k < keys_here.size() && fits; ++k) {
            // A one-element span makes phf_slot use d whatever g is, which matches lookup, where g
            // % buckets selects this same bucket.
            slots[k] = phf_slot(hashes[keys_here[k]], std::span(&d, 1), n);
            fits = !taken[slots[k]] && std::find(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(k),
                                                 slots[k]) == slots.begin() + static_cast<std::ptrdiff_t>(k);
          }
          if (!fits) continue;
          for (std::size_t k = 0; k < keys_here.size(); ++k) {
            taken[slots[k]] = true;
            slot_of_key[keys_here[k]] = slots[k];
          }
          displacements[bucket] = d;
          placed = true;
        }
      }
      // One bucket that cannot be placed discards the whole attempt, and the next seed rehashes
      // every key.
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) {
      layout.seed = seed;
      layout.displacements = std::move(displacements);
      layout.slot_of_key = std::move(slot_of_key);
      return layout;
    }
  }
  return std::unexpected(fmt::format("no perfect hash found for {} keys", n));
}

}  // namespace korva::webui

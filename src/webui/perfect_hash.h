// A perfect hash over a fixed set of keys, laid out when the executable is
// built (hash and displace): every key of the set has a slot of its own, so a
// lookup is one hash, one slot and one comparison with the key stored there.
// The keys are split into buckets of about five; each bucket has a pair of
// displacements chosen so that its keys land on free, distinct slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva::webui {

struct PhfHashes {
  std::uint32_t g = 0;   // picks the bucket
  std::uint32_t f1 = 0;  // with the bucket's displacements, picks the slot
  std::uint32_t f2 = 0;
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

inline constexpr std::size_t kKeysPerBucket = 5;

PhfHashes phf_hashes(std::string_view key, std::uint64_t seed);

// The slot of a key with hashes `h`; `displacements` is not empty and `slots`
// is the number of keys.
std::size_t phf_slot(const PhfHashes& h, std::span<const Displacement> displacements, std::size_t slots);

struct PhfLayout {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;  // one per bucket
  std::vector<std::size_t> slot_of_key;     // in the order of the keys given
};

// A layout for `keys`, which must be distinct; the same keys always give the
// same layout. Fails for repeated keys.
std::expected<PhfLayout, std::string> build_phf(std::span<const std::string> keys);

}  // namespace korva::webui

// The capture ring: a lock-free single-producer single-consumer ring of f32
// samples between the real-time audio callback and the delivery thread.
// Positions run modulo twice the capacity, so a full and an empty ring differ.
// Neither side ever waits for the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace korva::capture {

namespace detail {
struct alignas(128) RingBlock {
  alignas(128) std::atomic<std::uint64_t> head{0};  // consumer position
  alignas(128) std::atomic<std::uint64_t> tail{0};  // producer position
  alignas(128) float* storage = nullptr;
  std::uint64_t capacity = 0;
  std::atomic<std::uint8_t> abandoned{0};
};
// Marks one half gone; the second half to go frees the block.
void release_half(RingBlock* block);
}  // namespace detail

// Up to two contiguous runs of storage.
struct RingRegion {
  std::span<float> first;
  std::span<float> second;
  std::size_t size() const { return first.size() + second.size(); }
};

class RingProducer {
 public:
  RingProducer() = default;
  RingProducer(RingProducer&& o) noexcept
      : ring_(std::exchange(o.ring_, nullptr)), cached_head_(o.cached_head_), tail_(o.tail_) {}
  RingProducer& operator=(RingProducer&& o) noexcept;
  ~RingProducer();

  // Loads the consumer's position and returns the free slots.
  std::uint64_t free_slots();
  // The write region of n slots, n no more than the free slots just read;
  // false when that does not hold.
  bool write_region(std::uint64_t n, RingRegion& region);
  void commit(std::uint64_t n);
  std::uint64_t capacity() const { return ring_->capacity; }

 private:
  friend class AudioRing;
  explicit RingProducer(detail::RingBlock* ring) : ring_(ring) {}
  detail::RingBlock* ring_ = nullptr;
  std::uint64_t cached_head_ = 0;
  std::uint64_t tail_ = 0;
};

class RingConsumer {
 public:
  RingConsumer() = default;
  RingConsumer(RingConsumer&& o) noexcept
      : ring_(std::exchange(o.ring_, nullptr)), head_(o.head_), cached_tail_(o.cached_tail_) {}
  RingConsumer& operator=(RingConsumer&& o) noexcept;
  ~RingConsumer();

  // Loads the producer's position and returns the readable slots.
  std::uint64_t readable();
  bool read_region(std::uint64_t n, RingRegion& region);
  void release(std::uint64_t n);
  std::uint64_t capacity() const { return ring_->capacity; }
  // Marks this half gone now (the delivery thread's end).
  void abandon();

 private:
  friend class AudioRing;
  explicit RingConsumer(detail::RingBlock* ring) : ring_(ring) {}
  detail::RingBlock* ring_ = nullptr;
  std::uint64_t head_ = 0;
  std::uint64_t cached_tail_ = 0;
};

class AudioRing {
 public:
  // A ring of `capacity` samples whose storage has been written once in full
  // (zeros), leaving it empty with both positions at the capacity.
  static std::pair<RingProducer, RingConsumer> create(std::uint64_t capacity);
};

}  // namespace korva::capture

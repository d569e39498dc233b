/*
 * Implements the two halves of the capture ring over one shared RingBlock. The producer loads head
 * to learn the free room, takes a write region of up to two spans, and publishes tail with a
 * release store; the consumer mirrors this with tail, read_region and release. Positions stay in
 * [0, 2*capacity), so a full ring (occupied equals capacity) and an empty one (occupied zero)
 * never look alike. Each half holds a share of the block, and whichever releases second frees
 * storage and block.
 */
#include "capture/ring.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace korva::capture {

namespace detail {
void release_half(RingBlock* block) {
  if (block == nullptr) return;
  // fetch_or sets the high bit; the half that finds it already set is the second to leave and
  // frees everything, and acq_rel makes the other half's earlier writes visible before the delete.
  std::uint8_t before = block->abandoned.fetch_or(0x80, std::memory_order_acq_rel);
  if (before & 0x80) {
    delete[] block->storage;
    delete block;
  }
}
}  // namespace detail

namespace {
// Distance from head to tail modulo 2*capacity; with capacity 4, tail 1 and head 6 give (1 + 8 -
// 6) % 8 = 3 occupied slots.
std::uint64_t occupied(std::uint64_t tail, std::uint64_t head, std::uint64_t capacity) {
  std::uint64_t wrap = 2 * capacity;
  return (tail + wrap - head) % wrap;
}
// A position below 2*capacity maps to a storage index by subtracting capacity at most once, e.g.
// capacity 4, position 6 is index 2.
std::uint64_t slot(std::uint64_t pos, std::uint64_t capacity) {
  return pos < capacity ? pos : pos - capacity;
}
// With pos below 2*capacity and n at most capacity, a single subtraction brings the sum back into
// range.
std::uint64_t advance(std::uint64_t pos, std::uint64_t n, std::uint64_t capacity) {
  std::uint64_t wrap = 2 * capacity;
  pos += n;
  return pos >= wrap ? pos - wrap : pos;
}
// Splits n slots at the end of storage; with capacity 8, position 14 and n 5, start is 6, first
// covers indices 6 to 7 and second covers 0 to 2; second is empty when there is no wrap.
void region_at(detail::RingBlock* ring, std::uint64_t pos, std::uint64_t n, RingRegion& region) {
  std::uint64_t start = slot(pos, ring->capacity);
  std::uint64_t first = std::min(n, ring->capacity - start);
  region.first = std::span<float>(ring->storage + start, first);
  region.second = std::span<float>(ring->storage, n - first);
}
}  // namespace

RingProducer& RingProducer::operator=(RingProducer&& o) noexcept {
  if (this != &o) {
    // Drops the share this object held before taking the other's; the source is left null so its
    // destructor releases nothing.
    detail::release_half(ring_);
    ring_ = std::exchange(o.ring_, nullptr);
    cached_head_ = o.cached_head_;
    tail_ = o.tail_;
  }
  return *this;
}

RingProducer::~RingProducer() { detail::release_half(ring_); }

std::uint64_t RingProducer::free_slots() {
  // write_region checks against this cached head, so free_slots must run first for the consumer's
  // progress to be seen.
  cached_head_ = ring_->head.load(std::memory_order_acquire);
  return ring_->capacity - occupied(tail_, cached_head_, ring_->capacity);
}

bool RingProducer::write_region(std::uint64_t n, RingRegion& region) {
  // A stale cached head can only understate the free room, never overstate it.
  if (n > ring_->capacity - occupied(tail_, cached_head_, ring_->capacity)) return false;
  region_at(ring_, tail_, n, region);
  return true;
}

void RingProducer::commit(std::uint64_t n) {
  tail_ = advance(tail_, n, ring_->capacity);
  // The release store makes the samples written into the region visible to the consumer's acquire
  // load of tail.
  ring_->tail.store(tail_, std::memory_order_release);
}

RingConsumer& RingConsumer::operator=(RingConsumer&& o) noexcept {
  if (this != &o) {
    detail::release_half(ring_);
    ring_ = std::exchange(o.ring_, nullptr);
    head_ = o.head_;
    cached_tail_ = o.cached_tail_;
  }
  return *this;
}

RingConsumer::~RingConsumer() { detail::release_half(ring_); }

// Nulling the pointer first keeps the destructor from releasing this half a second time.
void RingConsumer::abandon() { detail::release_half(std::exchange(ring_, nullptr)); }

std::uint64_t RingConsumer::readable() {
  // Acquire pairs with the producer's release store of tail, so the committed samples are visible.
  cached_tail_ = ring_->tail.load(std::memory_order_acquire);
  return occupied(cached_tail_, head_, ring_->capacity);
}

bool RingConsumer::read_region(std::uint64_t n, RingRegion& region) {
  if (n > occupied(cached_tail_, head_, ring_->capacity)) return false;
  region_at(ring_, head_, n, region);
  return true;
}

void RingConsumer::release(std::uint64_t n) {
  head_ = advance(head_, n, ring_->capacity);
  // Publishes the slots as free; the producer sees them on its next free_slots.
  ring_->head.store(head_, std::memory_order_release);
}

std::pair<RingProducer, RingConsumer> AudioRing::create(std::uint64_t capacity) {
  auto* block = new detail::RingBlock();
  block->capacity = capacity;
  block->storage = new float[capacity];
  RingProducer producer(block);
  RingConsumer consumer(block);
  // Write every slot once before the stream starts, so that the first
  // callbacks do not meet fresh memory.
  producer.free_slots();
  // Requesting the whole capacity succeeds only on a fresh ring, where head and tail are both 0.
  RingRegion region;
  if (!producer.write_region(capacity, region)) {
    throw std::logic_error("new audio ring has its full capacity available");
  }
  std::fill(region.first.begin(), region.first.end(), 0.0f);
  std::fill(region.second.begin(), region.second.end(), 0.0f);
  // Tail moves to capacity, so the ring reads as full.
  producer.commit(capacity);
  consumer.readable();
  if (!consumer.read_region(capacity, region)) {
    throw std::logic_error("pre-filled audio ring is readable");
  }
  // Head also moves to capacity, leaving the ring empty with all storage already touched.
  consumer.release(capacity);
  // Refreshes the producer's cached head so its first write_region sees the full capacity free.
  producer.free_slots();
  return {std::move(producer), std::move(consumer)};
}

}  // namespace korva::capture

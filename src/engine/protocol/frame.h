// Frames on the worker's pipes. A frame is: the JSON length J (u32
// little-endian), J bytes of UTF-8 JSON, the audio length A (u32
// little-endian), A bytes of f32 little-endian mono 16 kHz samples. Nothing
// stands between frames; the order of frames alone pairs a reply with its
// request. Each section holds at most 0x40000000 bytes.
//
// Samples handed over as SharedSamples are not copied on the way out (the
// frame's head and the samples go out in one gathering write) and not at all
// on the way in (the audio section is read straight into the sample buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/protocol/request.h"
#include "engine/protocol/response.h"

namespace korva::engine {

inline constexpr std::uint64_t kMaxSectionBytes = 0x40000000;
// 16000 samples per second, 4 bytes each.
inline constexpr std::uint64_t kAudioBytesPerMinute = 3840000;

namespace detail {
// Frees memory of allocate_frame_memory.
struct FrameMemoryFree {
  void operator()(void* p) const noexcept;
};
// Memory for a frame or its samples, not zero-filled. Large blocks are asked
// for in huge pages: first-touch page faults otherwise dominate the cost of
// moving long audio through a pipe.
void* allocate_frame_memory(std::size_t bytes);
}  // namespace detail

class SampleRecycler;

namespace detail {
// Frees sample memory, or hands it back to the recycler it came from while
// that is still there.
struct SampleMemoryRelease {
  std::weak_ptr<SampleRecycler> recycler;
  std::size_t capacity;  // bytes
  void operator()(float* p) const noexcept;
};
}  // namespace detail

// Samples of one audio section. Allocated without zero-filling: every element
// is written by the read that fills it.
class SampleBuffer {
 public:
  SampleBuffer() = default;
  explicit SampleBuffer(std::size_t count);
  // Memory from `recycler` when it keeps a block large enough, which gets the
  // memory back when this buffer goes.
  SampleBuffer(std::size_t count, const std::shared_ptr<SampleRecycler>& recycler);
  float* data() { return data_.get(); }
  const float* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const float> span() const { return {data_.get(), size_}; }
  std::vector<float> to_vector() const { return {data_.get(), data_.get() + size_}; }

 private:
  std::unique_ptr<float[], detail::SampleMemoryRelease> data_;
  std::size_t size_ = 0;
};

// The memory of received sample sections, kept for the next section: a frame's
// samples handed back when the frame is done are filled again by the next read
// that fits in them, so that a long section is not faulted in (and zeroed by
// the kernel) page by page for every frame. One block at most is kept, the
// largest; while kept it is marked free to the kernel, so that memory pressure
// takes it back from a process that has gone idle. Any thread.
class SampleRecycler {
 public:
  SampleRecycler() = default;
  ~SampleRecycler();
  SampleRecycler(const SampleRecycler&) = delete;
  SampleRecycler& operator=(const SampleRecycler&) = delete;
  // The kept block when it holds `bytes`, with its capacity; else null.
  std::pair<void*, std::size_t> take(std::size_t bytes);
  // Keeps `block` (from allocate_frame_memory, `capacity` bytes) or frees it.
  void give(void* block, std::size_t capacity) noexcept;
  // The capacity of the kept block, 0 when none.
  std::size_t kept() const;

 private:
  mutable std::mutex mu_;
  void* block_ = nullptr;
  std::size_t capacity_ = 0;
};

// Samples shared by whoever may send them again (a retried request) and the
// frame on its way out, so that neither copies them.
using SharedSamples = std::shared_ptr<const std::vector<float>>;

// One whole frame: its own bytes (the lengths, the JSON and, for copied
// samples, the audio) followed by shared samples, when it carries them.
class FrameBytes {
 public:
  FrameBytes() = default;
  explicit FrameBytes(std::size_t own_size, SharedSamples shared = nullptr);
  std::uint8_t* data() { return data_.get(); }
  std::span<const std::uint8_t> own_bytes() const { return {data_.get(), size_}; }
  // The bytes of the shared samples (f32 little-endian), empty when there are none.
  std::span<const std::uint8_t> shared_bytes() const;
  std::size_t size() const { return size_ + shared_bytes().size(); }

 private:
  std::unique_ptr<std::uint8_t[], detail::FrameMemoryFree> data_;
  std::size_t size_ = 0;
  SharedSamples shared_;
};

// A frame of the given JSON text and samples, copied into it. Fails with
// "frame section too large: {J}" or "frame section too large: {A}".
std::expected<FrameBytes, std::string> build_frame(std::string_view json,
                                                   std::span<const float> samples);

// Why `sample_count` samples cannot go in one request: "audio too long for one
// transcription: {} minutes (limit 279 minutes)"; nullopt when they fit (up to
// 268435456 samples, 0x40000000 bytes).
std::optional<std::string> audio_length_error(std::size_t sample_count);

// Supervisor side: a request with its samples (empty for every request but Run
// and Feed). Every failure reads "failed to encode request: {cause}"; the cause
// for too much audio is "audio too long for one transcription: {} minutes
// (limit 279 minutes)".
std::expected<FrameBytes, std::string> encode_request_frame(const Request& request,
                                                            std::span<const float> samples);
// The same with shared samples (may be null), which the frame carries without
// copying them.
std::expected<FrameBytes, std::string> encode_request_frame_sharing(const Request& request, SharedSamples samples);

// Writes all bytes: retries short and interrupted writes; a write of zero bytes
// fails with "failed to write whole buffer", any other failure with the
// system's text.
std::expected<void, std::string> write_all_bytes(int fd, std::span<const std::uint8_t> bytes);

// Writes a whole frame (its own bytes, then the shared samples) with gathering
// writes, failing as write_all_bytes does.
std::expected<void, std::string> write_frame(int fd, const FrameBytes& frame);

// Worker side: one reply frame (empty audio section) written with one
// write-all. Fails with the write's error, or "frame section too large: {}".
std::expected<void, std::string> encode_response_frame(int fd, const Response& response);

// Buffered reading of a pipe (8 KiB by default). A read at least as large as
// the buffer, asked for while the buffer is empty, goes straight to the caller's
// memory.
class FrameInput {
 public:
  explicit FrameInput(int fd, std::size_t capacity = 8192);
  // The audio sections read are filled into memory of `recycler`, which a
  // reader of many frames shares with the next reader of the same kind.
  FrameInput(int fd, std::size_t capacity, std::shared_ptr<SampleRecycler> recycler);
  const std::shared_ptr<SampleRecycler>& recycler() const { return recycler_; }
  // Up to `size` bytes; 0 only at end of input. Interrupted reads are retried.
  std::expected<std::size_t, std::string> read_some(void* dst, std::size_t size);
  // Exactly `size` bytes, or "failed to fill whole buffer" at end of input.
  std::expected<void, std::string> read_exact(void* dst, std::size_t size);

 private:
  int fd_;
  std::shared_ptr<SampleRecycler> recycler_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A section's bytes, `length` already read from the stream and checked.
std::expected<std::string, std::string> read_section(FrameInput& in, std::uint32_t length);

struct RequestFrame {
  Request request;
  SampleBuffer samples;
};
struct ResponseFrame {
  Response response;
  SampleBuffer samples;
};

// One frame, its JSON decoded before the audio section is read; nullopt for a
// clean end of input at a frame boundary. Error texts: "unexpected end of
// file", "failed to fill whole buffer", "frame section too large: {}", "PCM
// section is not a whole number of f32s", the decoder's message.
std::expected<std::optional<RequestFrame>, std::string> read_request_frame(FrameInput& in);
std::expected<std::optional<ResponseFrame>, std::string> read_response_frame(FrameInput& in);

}  // namespace korva::engine

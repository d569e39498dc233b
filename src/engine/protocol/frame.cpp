/*
 * Builds, writes and reads the length-prefixed frames laid out in the header. On the way out,
 * build_frame and the encode_request_frame functions put the lengths, the JSON and any copied
 * samples into one FrameBytes block. write_frame then sends that block, plus any shared samples,
 * with writev. On the way in, FrameInput buffers the descriptor, and read_frame reads the JSON
 * length, then the JSON, decodes it, and reads the audio section straight into a SampleBuffer.
 * Sample memory moves between SampleBuffer and SampleRecycler: a dropped buffer hands its block
 * back, and the next audio section of the same reader takes it again when it fits.
 */
#include "engine/protocol/frame.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

namespace korva::engine {

namespace {

constexpr std::string_view kUnexpectedEof = "unexpected end of file";
constexpr std::string_view kFillFailed = "failed to fill whole buffer";
constexpr std::string_view kWriteZero = "failed to write whole buffer";
constexpr std::string_view kNotWholeSamples = "PCM section is not a whole number of f32s";

std::string too_large(std::uint64_t length) {
  return fmt::format("frame section too large: {}", length);
}

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Writes the low byte first whatever the host order, so 12 goes out as 0C 00 00 00.
void put_u32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}

// Inverse of put_u32: the bytes 0C 00 00 00 read back as 12 on any host.
std::uint32_t get_u32(const std::uint8_t* in) {
  return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
         std::uint32_t(in[3]) << 24;
}

// Copies samples as little-endian f32: one pass, a plain copy on this host.
void put_samples(std::uint8_t* out, std::span<const float> samples) {
  // An empty span may carry a null pointer, and memcpy must not receive one even for zero bytes.
  if (samples.empty()) return;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, samples.data(), samples.size_bytes());
  } else {
    // On a big-endian host each float's bit pattern goes through put_u32 to reach wire order.
    for (float s : samples) {
      put_u32(out, std::bit_cast<std::uint32_t>(s));
      out += 4;
    }
  }
}

}  // namespace

namespace detail {

// std::free suits both branches of allocate_frame_memory, since memory from aligned_alloc is
// released with free as well.
void FrameMemoryFree::operator()(void* p) const noexcept { std::free(p); }

void* allocate_frame_memory(std::size_t bytes) {
  // kHugePage is 2 MiB; only requests of at least that size take the aligned path.
  constexpr std::size_t kHugePage = std::size_t(2) << 20;
  void* p = nullptr;
  if (bytes >= kHugePage) {
    // aligned_alloc needs a size that is a multiple of the alignment: 3 MiB rounds up to 4 MiB,
    // while 2 MiB stays 2 MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    if (p) ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; refusal is harmless
  } else {
    // A zero-byte request asks malloc for 1 byte, so a null result can only mean failure.
    p = std::malloc(bytes ? bytes : 1);
  }
  // Failure surfaces as bad_alloc, so callers never receive a null block.
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace detail

// The release functor holds an empty weak_ptr, so the memory is freed on destruction. Zero samples
// keep a null pointer and allocate nothing.
SampleBuffer::SampleBuffer(std::size_t count)
    : data_(count ? static_cast<float*>(detail::allocate_frame_memory(count * sizeof(float))) : nullptr,
            detail::SampleMemoryRelease{{}, count * sizeof(float)}),
      size_(count) {}

SampleBuffer::SampleBuffer(std::size_t count, const std::shared_ptr<SampleRecycler>& recycler) : size_(count) {
  // With zero samples nothing is taken or allocated, and data() stays null.
  if (count == 0) return;
  const std::size_t bytes = count * sizeof(float);
  // The recycler's block is used only when it holds at least `bytes`. Its full capacity travels
  // with it, so a larger kept block is still large when it is given back.
  auto [block, capacity] = recycler ? recycler->take(bytes) : std::pair<void*, std::size_t>{nullptr, 0};
  if (!block) {
    block = detail::allocate_frame_memory(bytes);
    capacity = bytes;
  }
  // The release functor keeps only a weak reference, so a buffer that outlives its recycler frees
  // its own memory.
  data_ = std::unique_ptr<float[], detail::SampleMemoryRelease>(static_cast<float*>(block),
                                                                 detail::SampleMemoryRelease{recycler, capacity});
}

void detail::SampleMemoryRelease::operator()(float* p) const noexcept {
  if (!p) return;
  // While the recycler is alive, the block goes back to it, and the recycler keeps it or frees it.
  if (auto to = recycler.lock()) return to->give(p, capacity);
  std::free(p);
}

// The one block still kept, if any, is freed with the recycler; free on null does nothing.
SampleRecycler::~SampleRecycler() { std::free(block_); }

std::pair<void*, std::size_t> SampleRecycler::take(std::size_t bytes) {
  std::lock_guard lock(mu_);
  // A kept block smaller than the request stays kept, since a later, smaller section may still use
  // it.
  if (!block_ || capacity_ < bytes) return {nullptr, 0};
  // Taking empties the slot, so two readers are never handed the same block.
  return {std::exchange(block_, nullptr), std::exchange(capacity_, 0)};
}

void SampleRecycler::give(void* block, std::size_t capacity) noexcept {
  // Small blocks come from the heap, which keeps them for reuse on its own.
  constexpr std::size_t kWorthKeeping = std::size_t(2) << 20;
  // Below 2 MiB the block came from malloc rather than the huge-page path, and it is not kept.
  if (capacity < kWorthKeeping) return std::free(block);
  {
    std::lock_guard lock(mu_);
    // Only a larger block replaces the kept one; after the swap, `block` holds the previous kept
    // block (possibly null), and that is what gets freed below. Kept blocks are at least 2 MiB and
    // so came 2 MiB aligned from allocate_frame_memory, which gives madvise a page-aligned start;
    // the length is rounded down to whole pages.
    if (capacity > capacity_) {
      std::swap(block, block_);
      std::swap(capacity, capacity_);
      // Pages the kernel may take back under pressure; written again, they
      // are the process's once more without a fault.
      const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      ::madvise(block_, capacity_ / page * page, MADV_FREE);
    }
  }
  // Frees whichever block lost: the given one when it was not larger, otherwise the one it
  // displaced.
  std::free(block);
}

// Locked so that a reading thread sees a consistent value while another thread gives or takes.
std::size_t SampleRecycler::kept() const {
  std::lock_guard lock(mu_);
  return capacity_;
}

// The own_size bytes are not zeroed, so the caller must write every one before the frame is sent.
FrameBytes::FrameBytes(std::size_t own_size, SharedSamples shared)
    : data_(static_cast<std::uint8_t*>(detail::allocate_frame_memory(own_size))),
      size_(own_size),
      shared_(std::move(shared)) {}

// Views the shared floats' memory as bytes; on a little-endian host these are already in wire
// order.
std::span<const std::uint8_t> FrameBytes::shared_bytes() const {
  if (!shared_) return {};
  return {reinterpret_cast<const std::uint8_t*>(shared_->data()), shared_->size() * sizeof(float)};
}

// ---- Writing ----

namespace {

// The lengths and the JSON; `copied` samples follow in the frame's own bytes,
// `shared` ones after them.
std::expected<FrameBytes, std::string> frame_of(std::string_view json, std::span<const float> copied,
                                                SharedSamples shared) {
  // Both limits are checked before anything is allocated, and in 64 bits, so large counts cannot
  // wrap.
  const std::uint64_t j = json.size();
  // A counts copied and shared samples together, because the audio section on the wire holds both.
  const std::uint64_t a = std::uint64_t(copied.size() + (shared ? shared->size() : 0)) * 4;
  if (j > kMaxSectionBytes) return std::unexpected(too_large(j));
  if (a > kMaxSectionBytes) return std::unexpected(too_large(a));
  // The own bytes are the two 4-byte lengths, the JSON and the copied samples only. For example,
  // JSON "{}" with 3 copied samples gives 2 + 8 + 12 = 22 bytes, with A at offset 6 and the
  // samples at 10.
  const std::uint64_t own = j + 8 + std::uint64_t(copied.size()) * 4;
  FrameBytes frame(own, std::move(shared));
  std::uint8_t* out = frame.data();
  put_u32(out, static_cast<std::uint32_t>(j));
  if (j) std::memcpy(out + 4, json.data(), j);
  put_u32(out + 4 + j, static_cast<std::uint32_t>(a));
  // With shared samples and no copied ones this writes nothing, and the A field already announces
  // the shared bytes that write_frame appends.
  put_samples(out + 8 + j, copied);
  return frame;
}

}  // namespace

std::expected<FrameBytes, std::string> build_frame(std::string_view json,
                                                   std::span<const float> samples) {
  return frame_of(json, samples, nullptr);
}

std::optional<std::string> audio_length_error(std::size_t sample_count) {
  // At the limit of 0x40000000 bytes, 268435456 samples pass. One more sample gives 1073741828
  // bytes, reported as 279 minutes against a limit of 279, since both are divided down to whole
  // minutes.
  const std::uint64_t a = std::uint64_t(sample_count) * 4;
  if (a <= kMaxSectionBytes) return std::nullopt;
  return fmt::format("audio too long for one transcription: {} minutes (limit {} minutes)",
                     a / kAudioBytesPerMinute, kMaxSectionBytes / kAudioBytesPerMinute);
}

namespace {

std::expected<FrameBytes, std::string> encode_with(const Request& request, std::span<const float> copied,
                                                   SharedSamples shared) {
  auto fail = [](std::string_view cause) {
    return std::unexpected(fmt::format("failed to encode request: {}", cause));
  };
  // The JSON is encoded first so its size can be checked before the frame is built.
  auto json = encode_request(request);
  if (!json) return fail(json.error());
  if (json->size() > kMaxSectionBytes) return fail(too_large(json->size()));
  // Checked here so that over-long audio gets the minutes message; frame_of would otherwise report
  // only the raw byte count.
  if (auto too_long = audio_length_error(copied.size() + (shared ? shared->size() : 0))) return fail(*too_long);
  auto frame = frame_of(*json, copied, std::move(shared));
  // Any remaining failure is wrapped with the same prefix.
  if (!frame) return fail(frame.error());
  return frame;
}

}  // namespace

std::expected<FrameBytes, std::string> encode_request_frame(const Request& request,
                                                            std::span<const float> samples) {
  return encode_with(request, samples, nullptr);
}

std::expected<FrameBytes, std::string> encode_request_frame_sharing(const Request& request, SharedSamples samples) {
  // On a big-endian host the shared floats are not in wire order, so they are copied through
  // put_samples, and the frame no longer refers to the vector.
  if constexpr (std::endian::native != std::endian::little) {
    // The wire is little-endian: samples are converted into the frame's own bytes.
    return encode_with(request, samples ? std::span<const float>(*samples) : std::span<const float>(), nullptr);
  }
  // On a little-endian host the frame keeps a reference to the vector and writes from it.
  return encode_with(request, {}, std::move(samples));
}

std::expected<void, std::string> write_all_bytes(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked; the loop advances past whatever was written.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A signal that arrives before any byte is written leads to a retry, not an error.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // A zero return would loop forever, so it ends the write with an error.
    if (n == 0) return std::unexpected(std::string(kWriteZero));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_frame(int fd, const FrameBytes& frame) {
  const auto own = frame.own_bytes();
  const auto shared = frame.shared_bytes();
  // writev takes non-const bases, but the bytes are only read.
  iovec parts[2] = {{const_cast<std::uint8_t*>(own.data()), own.size()},
                    {const_cast<std::uint8_t*>(shared.data()), shared.size()}};
  iovec* part = parts;
  // With no shared samples, only the first entry is passed.
  int count = shared.empty() ? 1 : 2;
  while (count > 0) {
    // A zero-length entry is dropped before writev. A call made only of empty entries would return
    // 0, which would be taken as a failed write.
    if (part->iov_len == 0) {
      ++part;
      --count;
      continue;
    }
    ssize_t n = ::writev(fd, part, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return std::unexpected(std::string(kWriteZero));
    auto left = static_cast<std::size_t>(n);
    // Drops every entry written in full. With 100 own bytes, 400 shared bytes and n = 150, the
    // first entry is dropped and 50 bytes are left over.
    while (count > 0 && left >= part->iov_len) {
      left -= part->iov_len;
      ++part;
      --count;
    }
    // The leftover moves the start of the partly written entry; in that example the shared entry
    // now starts 50 bytes in, with 350 to go.
    if (count > 0) {
      part->iov_base = static_cast<std::uint8_t*>(part->iov_base) + left;
      part->iov_len -= left;
    }
  }
  return {};
}

std::expected<void, std::string> encode_response_frame(int fd, const Response& response) {
  // The response carries no audio, so the frame is one block and write_frame issues a single-entry
  // writev.
  auto frame = build_frame(encode_response(response), {});
  if (!frame) return std::unexpected(std::move(frame.error()));
  return write_frame(fd, *frame);
}

// ---- Reading ----

FrameInput::FrameInput(int fd, std::size_t capacity)
    : FrameInput(fd, capacity, std::make_shared<SampleRecycler>()) {}

// A capacity of 0 makes every read direct, because any size is at least the buffer's size.
FrameInput::FrameInput(int fd, std::size_t capacity, std::shared_ptr<SampleRecycler> recycler)
    : fd_(fd), recycler_(std::move(recycler)), buffer_(capacity) {}

std::expected<std::size_t, std::string> FrameInput::read_some(void* dst, std::size_t size) {
  if (size == 0) return 0;
  // Refills only once everything buffered has been handed out, so bytes are never skipped or
  // reordered.
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // A request at least as large as the buffer bypasses it; with an 8192-byte buffer, a 1 MiB
    // audio section is read straight into the sample memory. Such a read may return fewer bytes,
    // and read_exact loops.
    const bool direct = size >= buffer_.size();
    for (;;) {
      ssize_t n = direct ? ::read(fd_, dst, size) : ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error(errno));
      }
      // A direct read returns whatever the kernel gave, including 0 at end of input.
      if (direct) return static_cast<std::size_t>(n);
      end_ = static_cast<std::size_t>(n);
      break;
    }
    // Zero bytes read into the buffer means end of input.
    if (end_ == 0) return 0;
  }
  // Hands out at most what is buffered: with 100 bytes buffered and 4 asked for, 4 go and 96 stay
  // for the next call.
  const std::size_t n = std::min(size, end_ - begin_);
  std::memcpy(dst, buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

std::expected<void, std::string> FrameInput::read_exact(void* dst, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(dst);
  while (size > 0) {
    auto n = read_some(out, size);
    if (!n) return std::unexpected(std::move(n.error()));
    // read_some returns 0 only at end of input, so a short stream becomes an error instead of an
    // endless loop.
    if (*n == 0) return std::unexpected(std::string(kFillFailed));
    out += *n;
    size -= *n;
  }
  return {};
}

std::expected<std::string, std::string> read_section(FrameInput& in, std::uint32_t length) {
  // A long section grows with the bytes that really arrive, so a length field
  // of a broken stream cannot make the reader claim a gigabyte up front.
  constexpr std::size_t kStep = std::size_t(1) << 20;
  std::string bytes;
  std::size_t done = 0;
  while (done < length) {
    // Each step is at most the bytes already read, with 1 MiB as the floor. A 5 MiB section reads
    // 1, 1, 2 and then 1 MiB, so memory only doubles as data actually arrives.
    const std::size_t step = std::min<std::size_t>(length - done, std::max(done, kStep));
    // resize zero-fills the new tail and may move the string, so the write pointer is taken after
    // it.
    bytes.resize(done + step);
    auto r = in.read_exact(bytes.data() + done, step);
    if (!r) return std::unexpected(std::move(r.error()));
    done += step;
  }
  return bytes;
}

namespace {

// The JSON length that opens a frame; nullopt at a clean end of input.
std::expected<std::optional<std::uint32_t>, std::string> read_first_length(FrameInput& in) {
  std::uint8_t b[4];
  std::size_t got = 0;
  while (got < 4) {
    // read_some is used rather than read_exact so the caller can tell a clean end from a cut one.
    auto n = in.read_some(b + got, 4 - got);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
      // End of input before any byte is a clean end between frames; one to three bytes mean a cut
      // frame.
      if (got == 0) return std::optional<std::uint32_t>{};
      return std::unexpected(std::string(kUnexpectedEof));
    }
    got += *n;
  }
  return std::optional<std::uint32_t>{get_u32(b)};
}

std::expected<SampleBuffer, std::string> read_audio_section(FrameInput& in) {
  std::uint8_t b[4];
  auto r = in.read_exact(b, 4);
  if (!r) return std::unexpected(std::move(r.error()));
  const std::uint32_t a = get_u32(b);
  // Checked before the buffer is sized, so a broken length cannot ask for more than 1 GiB.
  if (a > kMaxSectionBytes) return std::unexpected(too_large(a));
  // Read straight into the samples; a length that is not a multiple of 4 is
  // still read whole before it is refused, so the stream stays aligned.
  SampleBuffer samples((std::size_t(a) + 3) / 4, in.recycler());
  // The buffer is sized to whole floats: A = 10 gives 3 floats, or 12 bytes, of which 10 are
  // filled. With A = 0 the pointer is null, and read_exact of 0 bytes never touches it.
  r = in.read_exact(samples.data(), a);
  if (!r) return std::unexpected(std::move(r.error()));
  if (a % 4 != 0) return std::unexpected(std::string(kNotWholeSamples));
  // On a big-endian host, each sample's bytes are swapped in place from wire order.
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t k = 0; k < samples.size(); ++k)
      samples.data()[k] = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(samples.data()[k])));
  }
  return samples;
}

template <class Frame, class Decode>
std::expected<std::optional<Frame>, std::string> read_frame(FrameInput& in, Decode&& decode) {
  auto length = read_first_length(in);
  if (!length) return std::unexpected(std::move(length.error()));
  // A clean end of input gives an empty optional, not an error.
  if (!*length) return std::optional<Frame>{};
  // The JSON length is checked before read_section allocates anything.
  if (**length > kMaxSectionBytes) return std::unexpected(too_large(**length));
  auto json = read_section(in, **length);
  if (!json) return std::unexpected(std::move(json.error()));
  // Decoded before the audio section is read: a bad JSON section ends the
  // stream even when a well-formed audio section follows.
  auto message = decode(*json);
  // Decoder errors are turned into text through display().
  if (!message) return std::unexpected(message.error().display());
  auto samples = read_audio_section(in);
  if (!samples) return std::unexpected(std::move(samples.error()));
  return std::optional<Frame>{Frame{std::move(*message), std::move(*samples)}};
}

}  // namespace

// Same steps as read_response_frame; only the JSON decoder differs.
std::expected<std::optional<RequestFrame>, std::string> read_request_frame(FrameInput& in) {
  return read_frame<RequestFrame>(in, decode_request);
}

std::expected<std::optional<ResponseFrame>, std::string> read_response_frame(FrameInput& in) {
  return read_frame<ResponseFrame>(in, decode_response);
}

}  // namespace korva::engine

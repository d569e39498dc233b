#include "engine/protocol/frame.h"

#include <bit>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/tests/test_support.h"

namespace korva::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::hex;

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[k] = static_cast<char>((v >> (8 * k)) & 0xff);
  return s;
}

std::string frame_of(std::string_view json, std::string_view audio) {
  return le32(static_cast<std::uint32_t>(json.size())) + std::string(json) +
         le32(static_cast<std::uint32_t>(audio.size())) + std::string(audio);
}

// A pipe whose write end can be kept open (so a reader that asks for more
// bytes than were written would find none rather than end of input).
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r_ = fds[0];
    w_ = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  int r() const { return r_; }
  int w() const { return w_; }
  void write(std::string_view bytes) {
    ASSERT_TRUE(write_all_bytes(w_, {reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size()}));
  }
  void close_write() {
    if (w_ >= 0) ::close(w_);
    w_ = -1;
  }
  void close_read() {
    if (r_ >= 0) ::close(r_);
    r_ = -1;
  }
  // Reading never waits: a read of bytes that were not written fails at once.
  void nonblocking_read() { ::fcntl(r_, F_SETFL, ::fcntl(r_, F_GETFL) | O_NONBLOCK); }
  std::string read_all() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(r_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int r_ = -1;
  int w_ = -1;
};

std::string bytes_of(const FrameBytes& f) {
  std::string out(reinterpret_cast<const char*>(f.own_bytes().data()), f.own_bytes().size());
  out.append(reinterpret_cast<const char*>(f.shared_bytes().data()), f.shared_bytes().size());
  return out;
}

// Reads one request frame from `bytes` followed by end of input.
std::expected<std::optional<RequestFrame>, std::string> read_request_from(std::string_view bytes) {
  Pipe p;
  p.write(bytes);
  p.close_write();
  FrameInput in(p.r());
  return read_request_frame(in);
}

TEST(Frame, OkReplyIsTwelveBytes) {
  Pipe p;
  ASSERT_TRUE(encode_response_frame(p.w(), OkReply{}));
  p.close_write();
  EXPECT_EQ(hex(p.read_all()), "04000000224f6b2200000000");
}

TEST(Frame, ErrorReplyCarriesItsJsonAndNoAudio) {
  Pipe p;
  ASSERT_TRUE(encode_response_frame(p.w(), ErrorReply{"no model loaded"}));
  p.close_write();
  EXPECT_EQ(p.read_all(), frame_of(R"({"Error":"no model loaded"})", ""));
}

TEST(Frame, OneSecondOfAudioIsCopiedBitForBit) {
  std::vector<float> samples(16000);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = std::sin(float(k) * 0.01f);
  samples[1] = std::numeric_limits<float>::quiet_NaN();
  samples[2] = std::numeric_limits<float>::infinity();
  samples[3] = -std::numeric_limits<float>::infinity();
  samples[4] = 7.5f;  // outside [-1, 1]: not clamped
  samples[5] = std::bit_cast<float>(0x7fc12345u);  // NaN with a payload

  auto frame = encode_request_frame(FeedRequest{}, samples);
  ASSERT_TRUE(frame) << frame.error();
  const std::string bytes = bytes_of(*frame);
  ASSERT_EQ(bytes.size(), 4 + 6 + 4 + 64000u);
  EXPECT_EQ(hex(bytes.substr(0, 10)), "06000000224665656422");  // 6, "Feed"
  EXPECT_EQ(hex(bytes.substr(10, 4)), "00fa0000");                 // 64000
  EXPECT_EQ(std::memcmp(bytes.data() + 14, samples.data(), 64000), 0);

  auto read = read_request_from(bytes);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_TRUE(std::holds_alternative<FeedRequest>((*read)->request));
  ASSERT_EQ((*read)->samples.size(), 16000u);
  EXPECT_EQ(std::memcmp((*read)->samples.data(), samples.data(), 64000), 0);
}

TEST(Frame, RequestWithoutAudioHasZeroAudioLength) {
  auto frame = encode_request_frame(HelloRequest{true}, {});
  ASSERT_TRUE(frame);
  EXPECT_EQ(bytes_of(*frame), frame_of(R"({"Hello":{"list_devices":true}})", ""));
}

TEST(Frame, ReadErrorsAtEachPlaceTheStreamCanEnd) {
  const std::string whole = frame_of("\"Feed\"", std::string(8, '\x01'));
  struct Case {
    std::size_t keep;  // bytes of `whole` before end of input
    std::string expected;
  };
  const Case cases[] = {
      {2, "unexpected end of file"},       // inside the JSON length
      {3, "unexpected end of file"},
      {7, "failed to fill whole buffer"},  // inside the JSON section
      {12, "failed to fill whole buffer"}, // inside the audio length
      {17, "failed to fill whole buffer"}, // inside the audio section
  };
  for (const Case& c : cases) {
    auto r = read_request_from(whole.substr(0, c.keep));
    ASSERT_FALSE(r) << c.keep;
    EXPECT_EQ(r.error(), c.expected) << c.keep;
  }
  auto r = read_request_from(whole);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->samples.size(), 2u);
}

TEST(Frame, NoBytesAtAllIsACleanEnd) {
  auto r = read_request_from("");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST(Frame, FramesAreReadInOrderUntilTheCleanEnd) {
  Pipe p;
  p.write(frame_of(R"({"Hello":{"list_devices":false}})", "") + frame_of("\"Feed\"", le32(0)) +
          frame_of(R"({"Finalize":{"want_language":true}})", ""));
  p.close_write();
  FrameInput in(p.r());
  auto a = read_request_frame(in);
  auto b = read_request_frame(in);
  auto c = read_request_frame(in);
  auto end = read_request_frame(in);
  ASSERT_TRUE(a && *a && b && *b && c && *c && end);
  EXPECT_EQ(std::get<HelloRequest>((*a)->request).list_devices, false);
  EXPECT_EQ((*b)->samples.size(), 1u);
  EXPECT_EQ((*b)->samples.data()[0], 0.0f);
  EXPECT_EQ(std::get<FinalizeRequest>((*c)->request).want_language, true);
  EXPECT_FALSE(end->has_value());
}

TEST(Frame, OversizedJsonLengthFailsBeforeReadingTheSection) {
  Pipe p;
  p.write(le32(0x40000001));
  p.nonblocking_read();  // the write end stays open: any further read would fail differently
  FrameInput in(p.r());
  auto r = read_request_frame(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "frame section too large: 1073741825");
}

TEST(Frame, SectionOfExactlyTheLimitIsAccepted) {
  // Only the length is sent: the reader accepts it and then runs out of input.
  auto r = read_request_from(le32(0x40000000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to fill whole buffer");

  r = read_request_from(frame_of("\"Feed\"", "") .substr(0, 10) + le32(0x40000000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to fill whole buffer");
}

TEST(Frame, AudioSectionLengthRules) {
  auto r = read_request_from(frame_of("\"Feed\"", "abcdef"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PCM section is not a whole number of f32s");

  r = read_request_from(std::string("\x06\0\0\0\"Feed\"", 10) + le32(0x40000001));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "frame section too large: 1073741825");

  r = read_request_from(frame_of("\"Feed\"", ""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)->samples.empty());
}

TEST(Frame, PcmErrorComesAfterTheWholeSectionWasRead) {
  // The misaligned section is consumed whole; the next frame's bytes stay unread.
  Pipe p;
  p.write(frame_of("\"Feed\"", "abcdef") + frame_of("\"Feed\"", ""));
  p.close_write();
  FrameInput in(p.r());
  auto r = read_request_frame(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PCM section is not a whole number of f32s");
  auto next = read_request_frame(in);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(std::holds_alternative<FeedRequest>((*next)->request));
}

TEST(Frame, JsonFollowedByWhiteSpaceDecodesAndAnythingElseFails) {
  auto ok = read_request_from(frame_of("\"Feed\" \n", ""));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(std::holds_alternative<FeedRequest>((*ok)->request));

  // The audio length never arrives: a decode error proves it was never read.
  Pipe p;
  p.write(le32(7) + "\"Feed\"x");
  p.nonblocking_read();
  FrameInput in(p.r());
  auto bad = read_request_frame(in);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), StartsWith("trailing characters"));
}

TEST(Frame, EmptyJsonSectionFailsAtDecoding) {
  auto r = read_request_from(frame_of("", ""));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("EOF"));
}

TEST(Frame, ReplyReaderAcceptsAudio) {
  Pipe p;
  p.write(frame_of("\"Ok\"", le32(std::bit_cast<std::uint32_t>(0.25f))));
  p.close_write();
  FrameInput in(p.r());
  auto r = read_response_frame(in);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE(std::holds_alternative<OkReply>((*r)->response));
  ASSERT_EQ((*r)->samples.size(), 1u);
  EXPECT_EQ((*r)->samples.data()[0], 0.25f);
}

TEST(Frame, ReplyReaderRefusesABadReply) {
  Pipe p;
  p.write(frame_of("\"ok\"", ""));
  p.close_write();
  FrameInput in(p.r());
  auto r = read_response_frame(in);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("unknown variant `ok`"));
}

// Maps `count` floats of zero pages without claiming memory for them.
struct ZeroSamples {
  explicit ZeroSamples(std::size_t n) : count(n), bytes(n * 4) {
    addr = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~ZeroSamples() {
    if (addr != MAP_FAILED) ::munmap(addr, bytes);
  }
  std::span<const float> span() const { return {static_cast<const float*>(addr), count}; }
  std::size_t count;
  std::size_t bytes;
  void* addr;
};

TEST(Frame, AudioLimitOfARequest) {
  ZeroSamples too_many(268435457);
  ASSERT_NE(too_many.addr, MAP_FAILED);
  auto refused = encode_request_frame(RunRequest{}, too_many.span());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "failed to encode request: audio too long for one transcription: 279 minutes "
            "(limit 279 minutes)");

  // Exactly 0x40000000 bytes of audio still fit; the limit in minutes is rounded down.
  EXPECT_EQ(audio_length_error(268435456), std::nullopt);
  EXPECT_EQ(audio_length_error(0), std::nullopt);
  EXPECT_EQ(audio_length_error(280 * 960000),
            "audio too long for one transcription: 280 minutes (limit 279 minutes)");
}

TEST(Frame, BuildRefusesAnOversizedSection) {
  ZeroSamples too_many(268435457);
  ASSERT_NE(too_many.addr, MAP_FAILED);
  auto r = build_frame("\"Feed\"", too_many.span());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "frame section too large: 1073741828");
}

TEST(Frame, PathThatIsNotUtf8FailsTheEncoding) {
  LoadRequest load;
  load.path = "/models/\xff.gguf";
  auto r = encode_request_frame(load, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to encode request: path contains invalid UTF-8 characters");
}

TEST(Frame, WritingToAClosedPipeFailsWithTheSystemError) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  p.close_read();
  auto r = encode_response_frame(p.w(), OkReply{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
}

TEST(Frame, LargeFrameCrossesAPipeWhole) {
  // Bigger than the pipe's capacity and the reader's buffer: the writer blocks
  // until the reader catches up, its writes end anywhere in the frame, and the
  // samples arrive unchanged, copied into the frame or shared with it.
  auto samples = std::make_shared<std::vector<float>>(1 << 20);
  for (std::size_t k = 0; k < samples->size(); ++k) (*samples)[k] = float(k) * 0.5f;
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "copied");
    auto frame = shared ? encode_request_frame_sharing(RunRequest{}, samples)
                        : encode_request_frame(RunRequest{}, *samples);
    ASSERT_TRUE(frame);
    Pipe p;
    std::thread writer([&] {
      EXPECT_TRUE(write_frame(p.w(), *frame));
      p.close_write();
    });
    FrameInput in(p.r());
    auto r = read_request_frame(in);
    writer.join();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ((*r)->samples.size(), samples->size());
    EXPECT_EQ((*r)->samples.to_vector(), *samples);
    EXPECT_TRUE(std::holds_alternative<RunRequest>((*r)->request));
  }
}

// A reader of many frames fills the next long audio section into the memory
// of the last one once its frame is done, never into memory still held, and
// never into a block too small; the samples are the new frame's throughout.
TEST(Frame, LongAudioSectionsReuseTheMemoryOfFramesThatAreDone) {
  const std::size_t count = std::size_t(3) << 20;  // 12 MiB
  auto samples_of = [](std::size_t n, float seed) {
    std::vector<float> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = seed + float(k % 1000);
    return v;
  };
  auto recycler = std::make_shared<SampleRecycler>();
  // Each frame through a pipe of its own, as the worker reads many frames
  // and a benchmark many pipes, with one recycler.
  auto pass = [&](const std::vector<float>& samples) -> RequestFrame {
    auto frame = encode_request_frame(RunRequest{}, samples);
    EXPECT_TRUE(frame);
    Pipe p;
    std::thread writer([&] {
      EXPECT_TRUE(write_frame(p.w(), *frame));
      p.close_write();
    });
    FrameInput in(p.r(), 8192, recycler);
    auto r = read_request_frame(in);
    writer.join();
    EXPECT_TRUE(r && *r);
    return r && *r ? std::move(**r) : RequestFrame{};
  };

  const auto first_samples = samples_of(count, 1.0f);
  RequestFrame first = pass(first_samples);
  const float* first_memory = first.samples.data();
  EXPECT_EQ(recycler->kept(), 0u);
  // The first frame is still held: the second gets memory of its own.
  const auto second_samples = samples_of(count, 2.0f);
  RequestFrame second = pass(second_samples);
  EXPECT_NE(second.samples.data(), first_memory);
  EXPECT_EQ(first.samples.to_vector(), first_samples);

  first = RequestFrame{};
  EXPECT_EQ(recycler->kept(), count * sizeof(float));
  const auto third_samples = samples_of(count - 5, 3.0f);
  RequestFrame third = pass(third_samples);
  EXPECT_EQ(third.samples.data(), first_memory) << "the done frame's memory was not used again";
  EXPECT_EQ(third.samples.size(), count - 5);
  EXPECT_EQ(third.samples.to_vector(), third_samples);
  EXPECT_EQ(recycler->kept(), 0u);

  // The largest block is kept; a longer section does not squeeze into it.
  third = RequestFrame{};
  second = RequestFrame{};
  EXPECT_EQ(recycler->kept(), count * sizeof(float));
  const auto longer_samples = samples_of(count + 1, 4.0f);
  RequestFrame longer = pass(longer_samples);
  EXPECT_EQ(longer.samples.to_vector(), longer_samples);
  EXPECT_EQ(recycler->kept(), count * sizeof(float)) << "the kept block was taken for a longer section";

  // Buffers may outlive the recycler and their reader.
  recycler.reset();
  longer = RequestFrame{};
}

TEST(Frame, SharedSamplesAreCarriedNotCopied) {
  auto samples = std::make_shared<const std::vector<float>>(std::vector<float>{0.25f, -1.0f, 7.5f});
  auto shared = encode_request_frame_sharing(FeedRequest{}, samples);
  auto copied = encode_request_frame(FeedRequest{}, *samples);
  ASSERT_TRUE(shared && copied);
  EXPECT_EQ(bytes_of(*shared), bytes_of(*copied)) << "the same bytes on the wire";
  EXPECT_EQ(shared->shared_bytes().data(), reinterpret_cast<const std::uint8_t*>(samples->data()));
  EXPECT_EQ(shared->own_bytes().size(), 4 + 6 + 4u) << "lengths and JSON only";
  EXPECT_EQ(shared->size(), 4 + 6 + 4 + 12u);

  auto none = encode_request_frame_sharing(FinalizeRequest{true}, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(bytes_of(*none), bytes_of(*encode_request_frame(FinalizeRequest{true}, {})));
  EXPECT_TRUE(none->shared_bytes().empty());
}

}  // namespace
}  // namespace korva::engine

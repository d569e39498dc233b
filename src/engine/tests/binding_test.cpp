// The binding against the stand-in speech library, in process.
#include "engine/binding/binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <transcribe.h>

#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "engine/binding/langid_vad.h"
#include "engine/tests/standin_support.h"

namespace korva::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::alpha_beta_gamma;
using testing::tones_model_path;
namespace tt = transcribe_testing;

// Every test starts from a CPU-only registry unless it builds its own.
class BindingTest : public ::testing::Test {
 protected:
  // Each fixture test first resets to a CPU-only registry, so that a device registry left by
  // another test does not carry over.
  void SetUp() override { ASSERT_TRUE(init_backends_cpu_only().has_value()); }

  // On failure the helper records a non-fatal failure and returns an empty EngineModel, so the
  // calling test stops at its own ASSERT_TRUE(model).
  static EngineModel load(const std::string& path, ComputeBackend backend = ComputeBackend::Cpu) {
    auto model = load_engine_model(path, ModelLoadOptions{std::nullopt, backend});
    EXPECT_TRUE(model.has_value()) << (model ? "" : model.error().display());
    return model ? std::move(*model) : EngineModel{};
  }
};

// Each status maps to a kind, and the display reads "<kind phrase>: <context>: <library text>
// (status N)". Some kinds share several statuses: 1 and 9, 4 and 6, 10 and 16.
TEST(EngineStatus, KindsAndTextsFollowTheStatusTable) {
  struct Case {
    std::int32_t status;
    EngineErrorKind kind;
    std::string display;
  };
  const auto text = [](std::int32_t s) { return status_message(s); };
  const Case cases[] = {
      {1, EngineErrorKind::InvalidArgument, "invalid argument: run: " + text(1) + " (status 1)"},
      {9, EngineErrorKind::InvalidArgument, "invalid argument: run: " + text(9) + " (status 9)"},
      {2, EngineErrorKind::NotImplemented, "not implemented by this model: run: " + text(2) + " (status 2)"},
      {3, EngineErrorKind::ModelFileNotFound, "model file not found: run: " + text(3) + " (status 3)"},
      {4, EngineErrorKind::ModelLoad, "model load failed: run: " + text(4) + " (status 4)"},
      {6, EngineErrorKind::ModelLoad, "model load failed: run: " + text(6) + " (status 6)"},
      {7, EngineErrorKind::OutOfMemory, "out of memory: run: " + text(7) + " (status 7)"},
      {8, EngineErrorKind::Backend, "backend error: run: " + text(8) + " (status 8)"},
      {10, EngineErrorKind::Unsupported, "unsupported request: run: " + text(10) + " (status 10)"},
      {16, EngineErrorKind::Unsupported, "unsupported request: run: " + text(16) + " (status 16)"},
      {13, EngineErrorKind::Aborted, "operation aborted: run: " + text(13) + " (status 13)"},
      {14, EngineErrorKind::BadStructSize, "ABI struct-size mismatch: run: " + text(14) + " (status 14)"},
      {17, EngineErrorKind::InputTooLong, "input too long: run: " + text(17) + " (status 17)"},
      {18, EngineErrorKind::OutputTruncated,
       "output truncated before end-of-stream: run: " + text(18) + " (status 18)"},
      {19, EngineErrorKind::OutputRepetition,
       "output began repeating before end-of-stream: run: " + text(19) + " (status 19)"},
      {20, EngineErrorKind::UnsupportedRole, "unsupported role: run: " + text(20) + " (status 20)"},
      {21, EngineErrorKind::InputTooShort, "input too short: run: " + text(21) + " (status 21)"},
      // No text from the library: the code shows twice; Other has no prefix.
      {22, EngineErrorKind::Other, "run: status 22 (status 22)"},
      {-3, EngineErrorKind::Other, "run: status -3 (status -3)"},
  };
  // status_to_error never sets a partial transcript.
  for (const auto& c : cases) {
    const EngineError e = status_to_error(c.status, "run");
    EXPECT_EQ(e.kind, c.kind) << c.status;
    EXPECT_EQ(e.display(), c.display) << c.status;
    EXPECT_FALSE(e.partial.has_value());
  }
  // The library's texts are used where it has them.
  EXPECT_NE(text(8), "status 8");
  EXPECT_EQ(status_message(22), "status 22");
}

// Kinds the binding raises itself, without a library status, have their own display phrases.
TEST(EngineStatus, BindingOwnKindsDisplay) {
  EXPECT_EQ(EngineError::make(EngineErrorKind::VersionMismatch, "x").display(),
            "native library version mismatch: x");
  EXPECT_EQ(EngineError::make(EngineErrorKind::Busy, "x").display(), "model busy: x");
  // The string is six bytes with a NUL at index 4, and the display reports that position.
  EXPECT_EQ(EngineError::nul(4, std::string("abcd\0e", 6)).display(),
            "string contains an interior NUL byte: nul byte found in provided data at position: 4");
  // The debug form is the kind's name followed by the quoted text.
  EXPECT_EQ(EngineError::make(EngineErrorKind::Busy, "x").debug(), "Busy(\"x\")");
}

// The loaded version must match 0.4.2 in all three numbers. A suffix after a dash, or a trailing
// dot, still passes; a fourth number, a different patch number, a "v" prefix or an empty string
// fails.
TEST(LibraryVersion, BaseVersionsMustMatchExactly) {
  const std::pair<const char*, bool> cases[] = {
      {"0.4.2", true},  {"0.4.2-rc1", true}, {"0.4.2.", true},  {"0.4.3", false}, {"0.4.20", false},
      {"0.4", false},   {"0.4.2.1", false},  {"v0.4.2", false}, {"", false},
  };
  for (const auto& [version, passes] : cases) {
    EXPECT_EQ(!version_mismatch(version).has_value(), passes) << version;
  }
  // The mismatch text names both versions.
  EXPECT_EQ(*version_mismatch("0.4.3"),
            "loaded transcribe library is 0.4.3, but these bindings were generated for 0.4.2 (base versions "
            "must match pre-1.0)");
  // A null version reads as the empty text, which fails.
  EXPECT_EQ(*version_mismatch(library_text(nullptr)),
            "loaded transcribe library is , but these bindings were generated for 0.4.2 (base versions must "
            "match pre-1.0)");
  // The library in this tree is the one the bindings were made for.
  EXPECT_TRUE(check_library_version().has_value());
}

// A null pointer gives an empty string. A well-formed two-byte sequence passes through unchanged,
// while a lone 0xFF and a cut-off three-byte sequence each become one replacement sequence.
TEST(LibraryText, InvalidUtf8IsReplaced) {
  EXPECT_EQ(library_text(nullptr), "");
  EXPECT_EQ(library_text("h\xC3\xA4"), "h\xC3\xA4");
  // The literal is split after \xFF because 'b' is a hex digit and would otherwise join the
  // escape.
  EXPECT_EQ(library_text("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// Levels 1, 2 and 3 map to Info, Warn and Error, and 5 also maps to Info. Level 4 (debug) is
// dropped at an Info maximum, and levels 0 and 6 and a null message are dropped too, so four
// records remain. Trailing newlines are trimmed, but a '\r' before the newline is kept.
TEST(EngineLog, LibraryMessagesReachTheLogUnderTheBindingTarget) {
  auto sink = std::make_shared<log::MemorySink>();
  const int id = log::add_sink(sink);
  const log::Level before = log::max_level();
  log::set_max_level(log::Level::Info);

  engine_log_callback(1, "loaded\n\n", nullptr);
  engine_log_callback(2, "keeps cr\r\n", nullptr);
  engine_log_callback(3, "bad", nullptr);
  engine_log_callback(4, "debug is above the maximum", nullptr);
  engine_log_callback(5, "five is info", nullptr);
  engine_log_callback(0, "level zero", nullptr);
  engine_log_callback(6, "level six", nullptr);
  engine_log_callback(1, nullptr, nullptr);

  // The level and sink are restored before any assertion, so a failed ASSERT cannot leave them
  // changed for later tests.
  log::set_max_level(before);
  log::remove_sink(id);
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].message, "loaded");
  EXPECT_EQ(lines[0].target, kBindingLogTarget);
  EXPECT_EQ(lines[1].level, log::Level::Warn);
  EXPECT_EQ(lines[1].message, "keeps cr\r");
  EXPECT_EQ(lines[2].level, log::Level::Error);
  EXPECT_EQ(lines[3].level, log::Level::Info);
  EXPECT_EQ(lines[3].message, "five is info");
}

// The device variable lists five entries after the library's own CPU device at index 0. The
// "broken" entry is unreadable and the "null" entry is skipped, so four devices remain, each
// keeping its registry position.
TEST_F(BindingTest, DevicesKeepTheirRegistryPositions) {
  ::setenv("TRANSCRIBE_STANDIN_DEVICES",
           "gpu:Fake GPU:8589934592;broken:Broken:1;null;igpu:Fake iGPU:2147483648:uuid-7;other:Odd:5", 1);
  ASSERT_TRUE(init_backends_default().has_value());
  ::unsetenv("TRANSCRIBE_STANDIN_DEVICES");
  const auto devices = list_devices();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].index, 0u);
  EXPECT_EQ(devices[0].device_type, DeviceType::Cpu);
  EXPECT_EQ(devices[0].description, "Stand-in CPU");
  EXPECT_EQ(devices[1].index, 1u);
  EXPECT_EQ(devices[1].device_type, DeviceType::Gpu);
  EXPECT_EQ(devices[1].memory_total, 8589934592u);
  // The gpu entry has no fourth field, so it has no device id; the igpu entry's fourth field
  // becomes its id.
  EXPECT_EQ(devices[1].device_id, std::nullopt);
  // The unreadable device (2) and the null entry (3) leave gaps.
  EXPECT_EQ(devices[2].index, 4u);
  EXPECT_EQ(devices[2].device_type, DeviceType::Igpu);
  EXPECT_EQ(devices[2].device_id, "uuid-7");
  EXPECT_EQ(devices[3].index, 5u);
  EXPECT_EQ(devices[3].device_type, DeviceType::Unknown);
  // An unrecognised type becomes Unknown, and its kind is shown in upper case.
  EXPECT_EQ(devices[3].kind, "OTHER");

  // A model placed on a chosen device reports it, without an index.
  auto model = load_engine_model(tones_model_path(), ModelLoadOptions{devices[2], ComputeBackend::Vulkan});
  ASSERT_TRUE(model.has_value()) << model.error().display();
  auto placed = model->device();
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->description, "Fake iGPU");
  EXPECT_EQ(placed->index, std::nullopt);
  EXPECT_EQ(model->backend_name(), "Vulkan");
}

// A missing file, an unavailable backend, an embedded NUL and a non-UTF-8 path each become a
// distinct EngineError.
TEST_F(BindingTest, LoadFailuresBecomeEngineErrors) {
  auto missing = load_engine_model("/nonexistent/m.gguf", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, EngineErrorKind::ModelFileNotFound);
  EXPECT_EQ(missing.error().display(),
            "model file not found: load /nonexistent/m.gguf: " + status_message(3) + " (status 3)");

  // Status 8 while a device is registered: the plain text.
  auto cuda = load_engine_model(tones_model_path(), ModelLoadOptions{std::nullopt, ComputeBackend::Cuda});
  ASSERT_FALSE(cuda.has_value());
  EXPECT_EQ(cuda.error().kind, EngineErrorKind::Backend);
  EXPECT_EQ(cuda.error().display(),
            "backend error: load " + tones_model_path() + ": " + status_message(8) + " (status 8)");

  // "/tmp/a" is six bytes, so the NUL is at position 6.
  auto nul = load_engine_model(std::string("/tmp/a\0b", 8), {});
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, EngineErrorKind::Nul);
  EXPECT_EQ(nul.error().nul_position, 6u);

  // The path is refused before the library is called, and it is shown with the bad byte replaced.
  auto bad = load_engine_model("/tmp/\xFF.gguf", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "invalid argument: non-UTF-8 path: /tmp/\xEF\xBF\xBD.gguf");
}

// With no backend initialised the registry is empty, and status 8 carries the
// hint about dynamically loaded backends. Run in a fresh process.
TEST(BindingFreshProcess, LoadWithoutBackendsExplainsDynamicBackends) {
  // The threadsafe style runs the child as a new execution of the test binary, so no backend has
  // been initialised in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports the result through its exit code; _Exit skips destructors and atexit
  // handlers.
  EXPECT_EXIT(
      {
        auto model = load_engine_model(tones_model_path(), {});
        const bool ok = !model && model.error().kind == EngineErrorKind::Backend &&
                        model.error().display().starts_with("backend error: load " + tones_model_path() + ": " +
                                                            status_message(8) + " (status 8)") &&
                        model.error().display().find("backend modules") != std::string::npos;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The capabilities come from the model's metadata keys.
TEST_F(BindingTest, LoadedModelDescribesItself) {
  auto f = tt::tones_model(testing::tone_vocab());
  f.set("general.languages", tt::gw::Value::strings({"en", "fi"}));
  // 7 is outside the TimestampKind range, so it reads as None.
  f.set("standin.max_timestamp_kind", tt::gw::Value::i32(7));
  f.set("standin.supports.vocabulary", tt::gw::Value::boolean(true));
  EngineModel model = load(testing::write_model("describe.gguf", f));
  ASSERT_TRUE(model);
  auto caps = model_capabilities(model);
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->native_sample_rate, 16000);
  EXPECT_THAT(caps->languages, ElementsAre("en", "fi"));
  EXPECT_EQ(caps->max_timestamp_kind, TimestampKind::None);  // 7 is out of range
  EXPECT_TRUE(caps->supports_streaming);
  // Of the three features, only the initial prompt is reported as unsupported.
  EXPECT_FALSE(model.supports(TRANSCRIBE_FEATURE_INITIAL_PROMPT));
  EXPECT_TRUE(model.supports(TRANSCRIBE_FEATURE_LONG_FORM));
  EXPECT_TRUE(model.supports(TRANSCRIBE_FEATURE_VOCABULARY));
  EXPECT_EQ(model.backend_name(), "CPU");
  EXPECT_EQ(model.variant(), "tones");
}

// With default options every pointer is null, no vocabulary is passed, spec_k_drafts is -1 and
// timestamps is 1.
TEST(RunParams, RecordCarriesTheOptions) {
  RunOptions empty;
  auto plain = build_run_params(empty);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->record()->vocabulary, nullptr);
  EXPECT_EQ(plain->record()->n_vocabulary, 0u);
  EXPECT_EQ(plain->record()->language, nullptr);
  EXPECT_EQ(plain->record()->family_ext, nullptr);
  EXPECT_EQ(plain->record()->spec_k_drafts, -1);
  EXPECT_EQ(plain->record()->timestamps, 1u);

  RunOptions o;
  o.task = RunTask::Translate;
  o.timestamps = TimestampKind::Word;
  o.pnc = Toggle::On;
  o.diarize = Toggle::Off;
  o.language = "fi";
  o.keep_special_tags = true;
  o.vocabulary = {"korva", "sana"};
  o.prompt = "p";
  WhisperRunOptions w;
  w.temperature = 0.5f;
  w.seed = 7;
  o.family = w;
  auto params = build_run_params(o);
  ASSERT_TRUE(params.has_value());
  const transcribe_run_params& r = *params->record();
  // Translate gives 1 and Word gives 3. Toggle On gives 2, Off gives 1, and the unset itn gives 0.
  EXPECT_EQ(r.task, 1u);
  EXPECT_EQ(r.timestamps, 3u);
  EXPECT_EQ(r.pnc, 2u);
  EXPECT_EQ(r.itn, 0u);
  EXPECT_EQ(r.diarize, 1u);
  EXPECT_STREQ(r.language, "fi");
  EXPECT_EQ(r.target_language, nullptr);
  EXPECT_EQ(r.keep_special_tags, 1);
  ASSERT_EQ(r.n_vocabulary, 2u);
  EXPECT_STREQ(r.vocabulary[1], "sana");
  EXPECT_STREQ(r.prompt, "p");
  EXPECT_EQ(r.prefix, nullptr);
  // A WhisperRunOptions family fills a whisper extension struct through family_ext.
  const auto* ext = static_cast<const transcribe_whisper_run_ext*>(r.family_ext);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->temperature, 0.5f);
  EXPECT_EQ(ext->seed, 7u);
  EXPECT_EQ(ext->initial_prompt, nullptr);
  EXPECT_EQ(ext->beam_size, 5);  // the initialiser's default stays

  // The vocabulary entry has a NUL at index 1 and the prefix has one at index 0. The error reports
  // 1, which shows the vocabulary is checked first.
  RunOptions bad;
  bad.language = "en";
  bad.vocabulary = {"ok", std::string("b\0d", 3)};
  bad.prefix = std::string("\0", 1);
  auto refused = build_run_params(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineErrorKind::Nul);
  EXPECT_EQ(refused.error().nul_position, 1u);  // the vocabulary entry comes before the prefix
}

// Words, segments, tokens and speaker segments all come back from one run with Word timestamps and
// diarisation on.
TEST_F(BindingTest, RunGivesTheTranscript) {
  EngineModel model = load(tones_model_path());
  auto session = EngineSession::open(model);
  ASSERT_TRUE(session.has_value());
  const auto samples = alpha_beta_gamma();
  RunOptions options;
  options.timestamps = TimestampKind::Word;
  options.diarize = Toggle::On;
  auto t = session->run(samples, options);
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_EQ(t->text, "alpha beta gamma");
  EXPECT_EQ(t->timestamp_kind, TimestampKind::Word);
  ASSERT_EQ(t->words.size(), 3u);
  EXPECT_EQ(t->words[0].text, "alpha");
  EXPECT_EQ(t->words[0].t0_ms, 200);
  EXPECT_EQ(t->words[0].t1_ms, 300);
  EXPECT_EQ(t->words[2].t0_ms, 500);
  ASSERT_EQ(t->segments.size(), 1u);
  EXPECT_EQ(t->segments[0].n_words, 3);
  ASSERT_EQ(t->tokens.size(), 3u);
  EXPECT_EQ(t->tokens[1].id, 1);
  ASSERT_EQ(t->speaker_segments.size(), 1u);
  EXPECT_EQ(t->speaker_segments[0].t0_ms, 200);

  // Silence: no text and no detected language.
  const std::vector<float> silence(16000, 0.0f);
  // 16000 samples of zeros is one second at the model's native 16000 Hz rate.
  auto quiet = session->run(silence, RunOptions{});
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->text, "");
  EXPECT_EQ(quiet->language, std::nullopt);
}

// A fault injected at run with status 13 aborts the run, and the partial transcript is kept in the
// error.
TEST_F(BindingTest, AbortedRunKeepsThePartialTranscript) {
  auto f = tt::tones_model(testing::tone_vocab());
  tt::add_fault(f, {.op = "run", .status = 13});
  EngineModel model = load(testing::write_model("aborting.gguf", f));
  auto session = EngineSession::open(model);
  ASSERT_TRUE(session.has_value());
  auto t = session->run(alpha_beta_gamma(), RunOptions{});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind, EngineErrorKind::Aborted);
  EXPECT_EQ(t.error().display(), "operation aborted: run: " + status_message(13) + " (status 13)");
  ASSERT_TRUE(t.error().partial.has_value());
  EXPECT_EQ(t.error().partial->text, "alpha beta gamma");

  // Status 22 gives an Other error, and unlike status 13 it carries no partial transcript.
  auto f2 = tt::tones_model(testing::tone_vocab());
  tt::add_fault(f2, {.op = "run", .status = 22});
  EngineModel other = load(testing::write_model("status22.gguf", f2));
  auto s2 = EngineSession::open(other);
  ASSERT_TRUE(s2.has_value());
  auto t2 = s2->run(alpha_beta_gamma(), RunOptions{});
  ASSERT_FALSE(t2.has_value());
  EXPECT_EQ(t2.error().kind, EngineErrorKind::Other);
  EXPECT_EQ(t2.error().display(), "run: status 22 (status 22)");
  EXPECT_FALSE(t2.error().partial.has_value());
}

// The spans point at a one-element array but claim far more samples; the counts are checked before
// any sample is read.
TEST_F(BindingTest, SampleCountsAboveInt32AreRefusedBeforeTheLibrary) {
  EngineModel model = load(tones_model_path());
  auto session = EngineSession::open(model);
  ASSERT_TRUE(session.has_value());
  // Never read: the counts are refused (by the binding, or by the library's
  // length limit before it touches a sample).
  static float sentinel[1] = {0};
  // 2147483648 is one past the int32 maximum, so the binding refuses it with its own message.
  auto too_many = session->run(std::span<const float>(sentinel, 2147483648ull), RunOptions{});
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().display(), "invalid argument: length 2147483648 exceeds i32::MAX");
  // Exactly the int32 maximum passes the binding's check, and the library answers InputTooLong.
  auto at_limit = session->run(std::span<const float>(sentinel, 2147483647ull), RunOptions{});
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_EQ(at_limit.error().kind, EngineErrorKind::InputTooLong);
  EXPECT_THAT(at_limit.error().display(), StartsWith("input too long: run: "));
}

// Only one stream may be active on a model, and the flag marking it is cleared only by the stream
// that holds it.
TEST_F(BindingTest, OneStreamPerModelAndOnlyItsOwnerClearsTheFlag) {
  EngineModel model = load(tones_model_path());
  auto s1 = EngineSession::open(model);
  auto s2 = EngineSession::open(model);
  ASSERT_TRUE(s1.has_value());
  ASSERT_TRUE(s2.has_value());
  const auto samples = alpha_beta_gamma();

  auto begun = s1->begin_stream(RunOptions{}, StreamOptions{});
  ASSERT_TRUE(begun.has_value()) << begun.error().display();
  std::optional<EngineStream> a;
  a.emplace(std::move(*begun));
  EXPECT_TRUE(model.stream_active());

  // While s1's stream is active, both a run and a second stream on s2 are refused.
  auto busy_run = s2->run(samples, RunOptions{});
  ASSERT_FALSE(busy_run.has_value());
  EXPECT_EQ(busy_run.error().display(),
            "model busy: a stream is active on this model; finish or drop it before run()");
  auto second = s2->begin_stream(RunOptions{}, StreamOptions{});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(), "model busy: a stream is already active on this model");

  auto fed = a->feed(samples);
  ASSERT_TRUE(fed.has_value()) << fed.error().display();
  // Finalising the stream releases the model's flag.
  auto done = a->finalize();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(read_stream_text(s1->handle()).full, "alpha beta gamma");
  EXPECT_FALSE(model.stream_active());
  EXPECT_FALSE(a->holds_flag());

  // A new stream on the other session; the finalized stream's later resets
  // (explicit and on drop) leave the new owner's flag alone.
  auto b = s2->begin_stream(RunOptions{}, StreamOptions{});
  ASSERT_TRUE(b.has_value()) << b.error().display();
  // a no longer holds the flag, so neither its explicit reset nor its drop clears b's flag.
  a->reset();
  a.reset();  // the drop resets once more
  EXPECT_TRUE(model.stream_active());
  // s1 is still refused while b's stream holds the flag.
  EXPECT_FALSE(s1->run(samples, RunOptions{}).has_value());

  b->reset();
  EXPECT_FALSE(model.stream_active());
  auto t = s1->run(samples, RunOptions{});
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_EQ(t->text, "alpha beta gamma");
}

// With a 1000 ms limit and no long-form support, feeding 32000 samples (two seconds at 16000 Hz)
// fails with InputTooLong. The failure itself releases the flag, so a new stream can begin.
TEST_F(BindingTest, AStreamThatEndsItselfFreesTheModel) {
  auto f = tt::tones_model(testing::tone_vocab());
  f.set("standin.max_audio_ms", tt::gw::Value::i32(1000));
  f.set("standin.supports.long_form", tt::gw::Value::boolean(false));
  EngineModel model = load(testing::write_model("short.gguf", f));
  auto session = EngineSession::open(model);
  ASSERT_TRUE(session.has_value());
  auto stream = session->begin_stream(RunOptions{}, StreamOptions{});
  ASSERT_TRUE(stream.has_value());
  const std::vector<float> two_seconds(32000, 0.0f);
  auto fed = stream->feed(two_seconds);
  ASSERT_FALSE(fed.has_value());
  EXPECT_EQ(fed.error().kind, EngineErrorKind::InputTooLong);
  EXPECT_THAT(fed.error().display(), HasSubstr("stream feed: "));
  EXPECT_FALSE(stream->holds_flag());
  EXPECT_FALSE(model.stream_active());
  auto again = session->begin_stream(RunOptions{}, StreamOptions{});
  EXPECT_TRUE(again.has_value());
}

// The session outlives the EngineModel object it was opened from and can still run.
TEST_F(BindingTest, SessionsKeepTheModelAlive) {
  std::optional<EngineSession> session;
  {
    EngineModel model = load(tones_model_path());
    auto s = EngineSession::open(model);
    ASSERT_TRUE(s.has_value());
    session.emplace(std::move(*s));
  }
  auto t = session->run(alpha_beta_gamma(), RunOptions{});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->text, "alpha beta gamma");
}

// A fault injected at session creation with status 7 reports OutOfMemory with the context "session
// init".
TEST_F(BindingTest, SessionFailureIsReported) {
  auto f = tt::tones_model(testing::tone_vocab());
  tt::add_fault(f, {.op = "session", .status = 7});
  EngineModel model = load(testing::write_model("nosession.gguf", f));
  auto s = EngineSession::open(model);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().display(), "out of memory: session init: " + status_message(7) + " (status 7)");
}

// ---- language identification and voice activity ----

TEST(SmallModels, LanguageIdentificationAndVoiceActivity) {
  // The second call shows that repeating the CPU backend setup is accepted.
  ASSERT_TRUE(ensure_cpu_backend().has_value());
  ASSERT_TRUE(ensure_cpu_backend().has_value());

  // The labels map to token ranges: en to [0,2), which holds "one" and "two", and fi to [2,4),
  // which holds "yksi" and "kaksi".
  const std::vector<std::string> vocab{"one", "two", "yksi", "kaksi"};
  const std::string path = testing::write_model(
      "langid.gguf", tt::langid_model(vocab, {"en", "fi"}, {{0, 2}, {2, 4}}));
  auto model = load_engine_model(path, ModelLoadOptions{std::nullopt, ComputeBackend::Cpu});
  ASSERT_TRUE(model.has_value()) << model.error().display();
  auto session = langid_session_init(*model);
  ASSERT_TRUE(session.has_value()) << session.error().display();

  tt::ToneWriter w(vocab);
  w.silence(100).words({"yksi", "kaksi", "one"}).silence(300);
  auto all = langid_run(*model, *session, w.samples(), std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  ASSERT_EQ(all->candidates.size(), 2u);
  EXPECT_EQ(all->candidates[0].label, "fi");
  // Two of the three spoken words are Finnish, which gives 2/3.
  EXPECT_NEAR(all->candidates[0].p, 2.0 / 3.0, 1e-4);
  EXPECT_NEAR(all->result_value, 1.0, 1e-4);

  // An allowed list limits the candidates to its labels.
  auto only_en = langid_run(*model, *session, w.samples(), std::vector<std::string>{"en"});
  ASSERT_TRUE(only_en.has_value());
  ASSERT_EQ(only_en->candidates.size(), 1u);
  EXPECT_EQ(only_en->candidates[0].label, "en");

  // An empty allowed list is refused; passing nullopt is how every label is allowed.
  auto empty = langid_run(*model, *session, w.samples(), std::vector<std::string>{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "invalid argument: allowed is empty; pass None for every label");
  auto nul = langid_run(*model, *session, w.samples(), std::vector<std::string>{std::string("e\0n", 3)});
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, EngineErrorKind::Nul);

  // A recognition session on a language-identification model is refused by role.
  auto asr = EngineSession::open(*model);
  ASSERT_FALSE(asr.has_value());
  EXPECT_EQ(asr.error().kind, EngineErrorKind::UnsupportedRole);

  auto vad_model = load_engine_model(testing::write_model("vad.gguf", tt::vad_model()),
                                     ModelLoadOptions{std::nullopt, ComputeBackend::Cpu});
  ASSERT_TRUE(vad_model.has_value());
  auto vad = EngineVadSession::open(*vad_model);
  ASSERT_TRUE(vad.has_value()) << vad.error().display();
  EXPECT_EQ(vad->sample_rate(), 16000);
  EXPECT_EQ(vad->frame_size(), 512);
  // Three frames of 512 samples. Only the third frame, from sample 1024, alternates between +0.5
  // and -0.5, so the first frame's probability is 0 and the third's is above 0.99.
  std::vector<float> audio(512 * 3, 0.0f);
  for (std::size_t k = 1024; k < audio.size(); ++k) audio[k] = (k % 2 == 0) ? 0.5f : -0.5f;
  auto probs = vad->feed(audio);
  ASSERT_TRUE(probs.has_value()) << probs.error().display();
  ASSERT_EQ(probs->size(), 3u);
  EXPECT_EQ((*probs)[0], 0.0f);
  EXPECT_GT((*probs)[2], 0.99f);
  // Less than a frame gives no probabilities.
  auto partial = vad->feed(std::vector<float>(100, 0.0f));
  ASSERT_TRUE(partial.has_value());
  EXPECT_TRUE(partial->empty());
  vad->reset();
}

// A model with both recognition and language labels shares its stream flag, so a language run is
// refused while a stream is active.
TEST(SmallModels, LanguageIdentificationWaitsForAStreamOnTheSameModel) {
  ASSERT_TRUE(ensure_cpu_backend().has_value());
  // A recognition model that also carries language labels opens both kinds of session.
  auto f = tt::tones_model(testing::tone_vocab());
  f.set("standin.langid.labels", tt::gw::Value::strings({"en", "fi"}));
  // The ranges are given flat in pairs: {0,2} for en and {2,4} for fi.
  f.set("standin.langid.ranges", tt::gw::Value::u32s({0, 2, 2, 4}));
  auto model = load_engine_model(testing::write_model("asr-langid.gguf", f),
                                 ModelLoadOptions{std::nullopt, ComputeBackend::Cpu});
  ASSERT_TRUE(model.has_value()) << model.error().display();
  auto langid = langid_session_init(*model);
  ASSERT_TRUE(langid.has_value()) << langid.error().display();
  auto session = EngineSession::open(*model);
  ASSERT_TRUE(session.has_value());
  auto stream = session->begin_stream(RunOptions{}, StreamOptions{});
  ASSERT_TRUE(stream.has_value());
  auto busy = langid_run(*model, *langid, alpha_beta_gamma(), std::nullopt);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().display(),
            "model busy: a stream is active on this model; finish or drop it before langid run()");
  // Resetting the stream releases the flag, so the language run that follows is accepted.
  stream->reset();
  auto ok = langid_run(*model, *langid, alpha_beta_gamma(), std::nullopt);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  ASSERT_EQ(ok->candidates.size(), 2u);
  EXPECT_EQ(ok->candidates[0].label, "en");  // alpha and beta are English, gamma Finnish
}

}  // namespace
}  // namespace korva::engine

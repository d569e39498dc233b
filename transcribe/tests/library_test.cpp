// Library-wide calls, devices, model loading and model queries.
#include "helpers.h"

#include <fstream>
#include <mutex>

// Defined with C linkage elsewhere in the build; the test expects it to return 0.
extern "C" int standin_c_header_check(void);

namespace standin_test {
namespace {

TEST(Library, TheHeaderServesCCallers) { EXPECT_EQ(standin_c_header_check(), 0); }

namespace gw = korva::gguf_write;

// Codes 0 through 21 each have a text longer than three characters; 22 and negative codes give
// null, so 21 is the last code.
TEST(Library, VersionAndStatusTexts) {
  EXPECT_STREQ(transcribe_version(), "0.4.2");
  for (int32_t code = 0; code <= 21; ++code) {
    ASSERT_NE(transcribe_status_string(code), nullptr) << code;
    EXPECT_GT(std::strlen(transcribe_status_string(code)), 3u) << code;
  }
  EXPECT_STREQ(transcribe_status_string(0), "success");
  EXPECT_STREQ(transcribe_status_string(14), "struct size mismatch (record not initialised by its initialiser)");
  EXPECT_EQ(transcribe_status_string(22), nullptr);
  EXPECT_EQ(transcribe_status_string(-1), nullptr);
}

TEST(FreshProcess, LoadBeforeAnyBackendIsABackendErrorWithNoDevice) {
  // The parent re-runs this binary filtered to this one test and passes if the child exits 0; the
  // filter string must spell this test's name exactly.
  if (!in_fresh_child()) {
    EXPECT_EQ(run_fresh("FreshProcess.LoadBeforeAnyBackendIsABackendErrorWithNoDevice"), 0);
    return;
  }
  // The child starts with nothing registered: no devices, an empty backend mask, and even AUTO
  // loading is refused with a backend error.
  EXPECT_EQ(transcribe_device_count(), 0);
  EXPECT_EQ(transcribe_allowed_backends(), 0u);
  int32_t status = 0;
  EXPECT_EQ(load(write("fresh.gguf", tt::tones_model({"a"})), TRANSCRIBE_BACKEND_AUTO, nullptr, &status), nullptr);
  EXPECT_EQ(status, TRANSCRIBE_ERR_BACKEND);
}

// capture takes mu for every append; tests read lines directly once the loads they started have
// returned.
struct Logged {
  std::mutex mu;
  std::vector<std::pair<int32_t, std::string>> lines;
};

// ctx is the Logged passed to transcribe_log_set; the text is copied into a std::string, so
// entries stay valid after the callback returns.
void capture(int32_t level, const char* text, void* ctx) {
  auto* l = static_cast<Logged*>(ctx);
  std::lock_guard lock(l->mu);
  l->lines.emplace_back(level, text);
}

// TearDown clears the simulated devices and re-registers the CPU alone, so later tests never see a
// GPU one of these tests made up.
class Devices : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("TRANSCRIBE_STANDIN_DEVICES");
    init_cpu_only();
  }
  // Pairs each device index with its info, skipping indices where the handle is null or the info
  // call fails, so the indices can have gaps.
  static std::vector<std::pair<int32_t, transcribe_device_info>> listing() {
    std::vector<std::pair<int32_t, transcribe_device_info>> out;
    for (int32_t i = 0; i < transcribe_device_count(); ++i) {
      auto* d = transcribe_device_get(i);
      if (!d) continue;
      auto info = prepared(transcribe_device_info_init);
      if (transcribe_device_get_info(d, &info) == 0) out.emplace_back(i, info);
    }
    return out;
  }
};

TEST_F(Devices, CpuOnlyRegistersTheProcessorAlone) {
  // The simulated GPU in the variable is set but must be ignored, because CPU-only init registers
  // the processor alone.
  setenv("TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592", 1);
  init_cpu_only();
  const auto l = listing();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_STREQ(l[0].second.name, "CPU");
  EXPECT_STREQ(l[0].second.kind, "CPU");
  EXPECT_EQ(l[0].second.device_type, TRANSCRIBE_DEVICE_CPU);
  EXPECT_EQ(l[0].second.device_id, nullptr);
  EXPECT_GT(l[0].second.memory_total, 0u);
  EXPECT_EQ(transcribe_allowed_backends(), 1u << TRANSCRIBE_BACKEND_CPU);
}

TEST_F(Devices, SimulatedDevicesFollowTheProcessorWithGapsForUnreadableOnes) {
  // Entries are split on ';' as kind:description:memory with an optional id; the CPU is index 0
  // and the five entries follow as 1 to 5, so the count is 6.
  setenv("TRANSCRIBE_STANDIN_DEVICES",
         "gpu:Fake GPU:8589934592; broken:Dead GPU:1; igpu:Fake iGPU:2147483648:uuid-7; null; accel:NPU:0", 1);
  ASSERT_EQ(transcribe_init_backends_default(), 0);
  EXPECT_EQ(transcribe_device_count(), 6);
  // The "null" entry at index 4 has no handle at all, while "broken" at index 2 has one whose info
  // call fails.
  EXPECT_EQ(transcribe_device_get(4), nullptr);
  EXPECT_EQ(transcribe_device_get(6), nullptr);
  EXPECT_EQ(transcribe_device_get(-1), nullptr);
  const auto l = listing();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].first, 0);
  EXPECT_EQ(l[1].first, 1);
  EXPECT_STREQ(l[1].second.description, "Fake GPU");
  EXPECT_STREQ(l[1].second.kind, "GPU");
  EXPECT_EQ(l[1].second.memory_total, 8589934592u);
  EXPECT_EQ(l[1].second.device_type, TRANSCRIBE_DEVICE_GPU);
  EXPECT_EQ(l[1].second.device_id, nullptr);
  EXPECT_EQ(l[2].first, 3);  // index 2 cannot be described and is left out
  EXPECT_EQ(l[2].second.device_type, TRANSCRIBE_DEVICE_IGPU);
  EXPECT_STREQ(l[2].second.device_id, "uuid-7");
  EXPECT_EQ(l[3].first, 5);
  EXPECT_EQ(l[3].second.device_type, TRANSCRIBE_DEVICE_ACCEL);
  auto info = prepared(transcribe_device_info_init);
  EXPECT_EQ(transcribe_device_get_info(transcribe_device_get(2), &info), TRANSCRIBE_ERR_BACKEND);
  // Of the simulated kinds only the GPU ones add a backend bit; the accel entry adds none.
  EXPECT_EQ(transcribe_allowed_backends(), (1u << TRANSCRIBE_BACKEND_CPU) | (1u << TRANSCRIBE_BACKEND_VULKAN));
}

// With device 0 the CPU, 1 the GPU and 2 the NPU, AUTO without a device picks the GPU under
// Vulkan.
TEST_F(Devices, ModelsArePlacedByBackendAndDevice) {
  setenv("TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592;accel:NPU:0", 1);
  ASSERT_EQ(transcribe_init_backends_default(), 0);
  const auto path = write("placed.gguf", tt::tones_model({"a"}));
  auto* gpu = transcribe_device_get(1);
  auto* cpu = transcribe_device_get(0);
  struct Case {
    int32_t backend;
    const transcribe_device* device;
    int32_t status;
    const transcribe_device* placed;
    const char* backend_name;
  } cases[] = {
      {TRANSCRIBE_BACKEND_AUTO, nullptr, 0, gpu, "Vulkan"},
      {TRANSCRIBE_BACKEND_CPU, nullptr, 0, cpu, "CPU"},
      {TRANSCRIBE_BACKEND_VULKAN, nullptr, 0, gpu, "Vulkan"},
      {TRANSCRIBE_BACKEND_AUTO, cpu, 0, cpu, "CPU"},
      {TRANSCRIBE_BACKEND_VULKAN, gpu, 0, gpu, "Vulkan"},
      {TRANSCRIBE_BACKEND_CPU, gpu, TRANSCRIBE_ERR_INVALID_ARGUMENT, nullptr, nullptr},
      {TRANSCRIBE_BACKEND_AUTO, transcribe_device_get(2), TRANSCRIBE_ERR_BACKEND, nullptr, nullptr},
      {TRANSCRIBE_BACKEND_CUDA, nullptr, TRANSCRIBE_ERR_BACKEND, nullptr, nullptr},
      {TRANSCRIBE_BACKEND_METAL, nullptr, TRANSCRIBE_ERR_BACKEND, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    int32_t status = -1;
    auto* m = load(path, c.backend, c.device, &status);
    EXPECT_EQ(status, c.status) << c.backend;
    // A refused load returns null, and there is nothing to place or free.
    if (!m) continue;
    EXPECT_EQ(transcribe_model_device(m), c.placed);
    EXPECT_STREQ(transcribe_model_backend(m), c.backend_name);
    transcribe_model_free(m);
  }
  // Vulkan with no GPU registered.
  init_cpu_only();
  // Re-init with only the CPU removes the GPU, so an explicit Vulkan request now fails with a
  // backend error.
  int32_t status = -1;
  EXPECT_EQ(load(path, TRANSCRIBE_BACKEND_VULKAN, nullptr, &status), nullptr);
  EXPECT_EQ(status, TRANSCRIBE_ERR_BACKEND);
}

class Models : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_cpu_only(); }
  // The Logged records live on each test's stack, so the callback is cleared before they go out of
  // scope.
  void TearDown() override { transcribe_log_set(nullptr, nullptr); }
};

// Each refusal must return null, its own status, and an ERROR line that contains the given text
// and ends in a newline.
TEST_F(Models, LoadRefusalsHaveTheirStatusAndALogLine) {
  Logged logged;
  transcribe_log_set(capture, &logged);
  const auto dir = temp_dir();
  {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(dir / "not-gguf.bin") << "RIFF....WAVEfmt ";
  }
  auto v1 = tt::tones_model({"a"});
  // A version-1 header is refused as not a GGUF, the same status as a wrong magic.
  v1.version = 1;
  auto truncated = korva::gguf_write::encode(tt::tones_model({"a", "b"}));
  {
    // The first 60 bytes of a valid file: a real header whose contents stop short.
    std::ofstream(dir / "truncated.gguf", std::ios::binary) << truncated.substr(0, 60);
  }
  gw::File whisper;
  whisper.set("general.architecture", gw::Value::string("whisper"));
  whisper.set("general.name", gw::Value::string("Whisper Small"));
  gw::File no_engine;
  no_engine.set("standin.script.text", gw::Value::string("hi"));
  gw::File bad_engine;
  bad_engine.set("standin.engine", gw::Value::string("neural"));
  auto no_text = tt::script_model("x");
  // Erase-remove drops only the script text key, so the engine key stays and the missing text is
  // what is reported.
  no_text.metadata.erase(std::remove_if(no_text.metadata.begin(), no_text.metadata.end(),
                                        [](const auto& kv) { return kv.first == "standin.script.text"; }),
                         no_text.metadata.end());
  auto bad_fault = tt::tones_model({"a"});
  bad_fault.set("standin.fault.op", gw::Value::string("explode"));
  // 181 words is one past the 1-to-180 vocabulary limit in the expected message.
  std::vector<std::string> many(181, "w");
  struct Case {
    std::string path;
    int32_t status;
    std::string log_part;
  } cases[] = {
      {(dir / "missing.gguf").string(), TRANSCRIBE_ERR_FILE_NOT_FOUND, "model file not found"},
      {(dir / "not-gguf.bin").string(), TRANSCRIBE_ERR_NOT_A_MODEL, "not a GGUF"},
      {write("v1.gguf", v1), TRANSCRIBE_ERR_NOT_A_MODEL, "not a GGUF"},
      {(dir / "truncated.gguf").string(), TRANSCRIBE_ERR_MODEL_INVALID, "truncated or malformed"},
      {write("whisper-small-Q8_0.gguf", whisper), TRANSCRIBE_ERR_UNKNOWN_MODEL,
       "a \"whisper\" model; this library is a stand-in and is not the engine for real models"},
      {write("no-engine.gguf", no_engine), TRANSCRIBE_ERR_MODEL_INVALID, "standin.engine is missing"},
      {write("bad-engine.gguf", bad_engine), TRANSCRIBE_ERR_MODEL_INVALID, "unknown standin.engine"},
      {write("no-text.gguf", no_text), TRANSCRIBE_ERR_MODEL_INVALID, "standin.script.text is missing"},
      {write("bad-fault.gguf", bad_fault), TRANSCRIBE_ERR_MODEL_INVALID, "unknown standin.fault.op"},
      {write("many.gguf", tt::tones_model(many)), TRANSCRIBE_ERR_MODEL_INVALID, "1 to 180"},
  };
  for (const auto& c : cases) {
    // Cleared per case so that back() is the line from this load.
    logged.lines.clear();
    int32_t status = -1;
    EXPECT_EQ(load(c.path, TRANSCRIBE_BACKEND_CPU, nullptr, &status), nullptr) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
    ASSERT_FALSE(logged.lines.empty()) << c.path;
    EXPECT_EQ(logged.lines.back().first, TRANSCRIBE_LOG_ERROR);
    EXPECT_NE(logged.lines.back().second.find(c.log_part), std::string::npos) << logged.lines.back().second;
    EXPECT_EQ(logged.lines.back().second.back(), '\n');
  }
  // The status text of a refused real model says why.
  EXPECT_NE(std::string(transcribe_status_string(5)).find("stand-in"), std::string::npos);
}

TEST_F(Models, SuccessfulLoadLogsAtInfoAndStopsLoggingOnceTheCallbackIsCleared) {
  Logged logged;
  transcribe_log_set(capture, &logged);
  auto* m = load(write("logged.gguf", tt::tones_model({"a"})));
  ASSERT_NE(m, nullptr);
  // A successful load logs exactly one INFO line, which names the engine.
  ASSERT_EQ(logged.lines.size(), 1u);
  EXPECT_EQ(logged.lines[0].first, TRANSCRIBE_LOG_INFO);
  EXPECT_NE(logged.lines[0].second.find("tones engine"), std::string::npos);
  transcribe_model_free(m);
  transcribe_log_set(nullptr, nullptr);
  m = load(write("logged.gguf", tt::tones_model({"a"})));
  // Once the callback is cleared the second load adds nothing to the record.
  EXPECT_EQ(logged.lines.size(), 1u);
  transcribe_model_free(m);
}

TEST_F(Models, QueriesAndCapabilitiesComeFromTheMetadata) {
  auto f = tt::tones_model({"one", "two"});
  f.set("general.architecture", gw::Value::string("whisper"));
  f.set("stt.variant", gw::Value::string("small"));
  f.set("general.languages", gw::Value::strings({"en", "de"}));
  f.set("standin.caps.translate", gw::Value::boolean(true));
  f.set("standin.translate_targets", gw::Value::strings({"en"}));
  f.set("standin.max_audio_ms", gw::Value::i64(45000));
  f.set("standin.max_timestamp_kind", gw::Value::i32(7));
  f.set("standin.supports.initial_prompt", gw::Value::boolean(true));
  // A u8 of 1 counts as true, the same as a boolean.
  f.set("standin.supports.vocabulary", gw::Value::u8(1));
  auto* m = load(write("queries.gguf", f));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(transcribe_model_arch_string(m), "whisper");
  EXPECT_STREQ(transcribe_model_variant_string(m), "small");
  EXPECT_STREQ(transcribe_model_backend(m), "CPU");
  EXPECT_EQ(transcribe_model_device(m), transcribe_device_get(0));
  EXPECT_EQ(transcribe_model_supports(m, TRANSCRIBE_FEATURE_INITIAL_PROMPT), 1);
  // Long form and streaming report 1 here though no key in this file sets them.
  EXPECT_EQ(transcribe_model_supports(m, TRANSCRIBE_FEATURE_LONG_FORM), 1);
  EXPECT_EQ(transcribe_model_supports(m, TRANSCRIBE_FEATURE_VOCABULARY), 1);
  // Feature id 1 has no key set in this file and reports 0.
  EXPECT_EQ(transcribe_model_supports(m, 1), 0);
  auto caps = prepared(transcribe_capabilities_init);
  ASSERT_EQ(transcribe_model_get_capabilities(m, &caps), 0);
  EXPECT_EQ(caps.native_sample_rate, 16000);
  ASSERT_EQ(caps.n_languages, 2);
  EXPECT_STREQ(caps.languages[0], "en");
  EXPECT_STREQ(caps.languages[1], "de");
  EXPECT_EQ(caps.max_timestamp_kind, 7);
  EXPECT_EQ(caps.supports_language_detect, 0);
  EXPECT_EQ(caps.supports_translate, 1);
  EXPECT_EQ(caps.supports_streaming, 1);
  EXPECT_EQ(caps.supports_spec_decode, 0);
  EXPECT_EQ(caps.max_audio_ms, 45000);
  ASSERT_EQ(caps.n_translate_targets, 1);
  EXPECT_STREQ(caps.translate_targets[0], "en");
  transcribe_model_free(m);
  // Null handles.
  EXPECT_EQ(transcribe_model_arch_string(nullptr), nullptr);
  EXPECT_EQ(transcribe_model_device(nullptr), nullptr);
  EXPECT_EQ(transcribe_model_supports(nullptr, 0), 0);
  transcribe_model_free(nullptr);
  transcribe_session_free(nullptr);
}

TEST_F(Models, RolesLimitWhichSessionsAModelOpens) {
  // The VAD and language-id files come from paths the build defines.
  auto* vad = load(STANDIN_VAD_MODEL);
  auto* detector = load(STANDIN_LANGID_MODEL);
  auto* asr = load(write("roles.gguf", tt::script_model("hello", "en")));
  ASSERT_TRUE(vad && detector && asr);
  auto sp = prepared(transcribe_session_params_init);
  auto lp = prepared(transcribe_langid_session_params_init);
  auto vp = prepared(transcribe_vad_session_params_init);
  auto vi = prepared(transcribe_vad_info_init);
  transcribe_session* s = nullptr;
  transcribe_langid_session* ls = nullptr;
  transcribe_vad_session* vs = nullptr;
  // Each refusal leaves the out-pointer as it was, null, which the checks below confirm.
  EXPECT_EQ(transcribe_session_init(vad, &sp, &s), TRANSCRIBE_ERR_UNSUPPORTED_ROLE);
  EXPECT_EQ(transcribe_session_init(detector, &sp, &s), TRANSCRIBE_ERR_UNSUPPORTED_ROLE);
  EXPECT_EQ(transcribe_langid_session_init(asr, &lp, &ls), TRANSCRIBE_ERR_UNSUPPORTED_ROLE);
  EXPECT_EQ(transcribe_langid_session_init(vad, &lp, &ls), TRANSCRIBE_ERR_UNSUPPORTED_ROLE);
  EXPECT_EQ(transcribe_vad_get_info(asr, &vi), TRANSCRIBE_ERR_UNSUPPORTED_ROLE);
  EXPECT_EQ(transcribe_vad_session_init(detector, &vp, &vs), TRANSCRIBE_ERR_UNSUPPORTED_ROLE);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(ls, nullptr);
  EXPECT_EQ(vs, nullptr);
  EXPECT_STREQ(transcribe_model_arch_string(vad), "silero_vad");
  EXPECT_STREQ(transcribe_model_arch_string(detector), "ecapa_tdnn");
  transcribe_model_free(vad);
  transcribe_model_free(detector);
  transcribe_model_free(asr);
}

TEST_F(Models, ScriptEngineReturnsItsTextForSoundAndNothingForSilence) {
  Loaded l(write("script.gguf", tt::script_model("Hello there, world.", "en")));
  // One second of zeros at 16 kHz counts as no sound: empty text, no language, no segments.
  std::vector<float> silence(16000, 0.0f);
  ASSERT_EQ(run(l.session, silence), 0);
  auto t = collect(l.session);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.language, "");
  EXPECT_EQ(transcribe_n_segments(l.session), 0);

  transcribe_testing::ToneWriter w({"x"});
  // 200 ms silence, an 800 ms tone, 300 ms silence: the one segment spans 200 to 1000 ms.
  w.silence(200).word("x", 800).silence(300);
  ASSERT_EQ(run(l.session, w.samples()), 0);
  t = collect(l.session);
  EXPECT_EQ(t.text, "Hello there, world.");
  EXPECT_EQ(t.raw, "Hello there, world.");
  EXPECT_EQ(t.language, "en");
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_EQ(t.segments[0].t0_ms, 200);
  EXPECT_EQ(t.segments[0].t1_ms, 1000);
  // The script text splits on spaces into three words, and the last ends with the segment at 1000
  // ms.
  ASSERT_EQ(t.words.size(), 3u);
  EXPECT_EQ(t.words[2].text, "world.");
  EXPECT_EQ(t.words[2].t1, 1000);
  // A language the model does not know is refused; a known one is reported as given.
  auto p = prepared(transcribe_run_params_init);
  p.language = "fr";
  // "fr" is outside the model's languages and refused; "en" is accepted.
  EXPECT_EQ(run(l.session, w.samples(), p), TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE);
  p.language = "en";
  EXPECT_EQ(run(l.session, w.samples(), p), 0);
}

TEST_F(Models, RunOptionsAreCheckedAndShapeTheResult) {
  auto f = tt::tones_model({"a", "b"});
  f.set("standin.caps.translate", gw::Value::boolean(true));
  f.set("standin.translate_targets", gw::Value::strings({"en"}));
  Loaded l(write("options.gguf", f));
  transcribe_testing::ToneWriter w({"a", "b"});
  // Two segments: "a b" after 100 ms of silence, then "a" after the break.
  w.silence(100).words({"a", "b"}).segment_break().word("a").silence(400);
  const auto audio = w.samples();
  auto whisper = prepared(transcribe_whisper_run_ext_init);
  const char* vocab[] = {"alpha", "beta"};
  struct Case {
    const char* name;
    std::function<void(transcribe_run_params&)> set;
    int32_t status;
    int32_t ts_kind;
  } cases[] = {
      {"defaults", [](auto&) {}, 0, 4},
      {"no timestamps", [](auto& p) { p.timestamps = 0; }, 0, 0},
      {"word timestamps", [](auto& p) { p.timestamps = 3; }, 0, 3},
      {"whisper extension accepted", [&](auto& p) { p.family_ext = &whisper; }, 0, 4},
      {"vocabulary, prompt and prefix accepted", [&](auto& p) {
         p.vocabulary = vocab;
         p.n_vocabulary = 2;
         p.prompt = "x";
         p.prefix = "y";
       }, 0, 4},
      {"vocabulary count without array", [](auto& p) { p.n_vocabulary = 1; }, TRANSCRIBE_ERR_INVALID_ARGUMENT, 0},
      {"timestamp kind 5", [](auto& p) { p.timestamps = 5; }, TRANSCRIBE_ERR_INVALID_ARGUMENT, 0},
      {"toggle 3", [](auto& p) { p.pnc = 3; }, TRANSCRIBE_ERR_INVALID_ARGUMENT, 0},
      {"instruct", [](auto& p) { p.task = 2; }, TRANSCRIBE_ERR_UNSUPPORTED_TASK, 0},
      {"translate without target", [](auto& p) { p.task = 1; }, TRANSCRIBE_ERR_INVALID_ARGUMENT, 0},
      {"translate to unknown target", [](auto& p) {
         p.task = 1;
         p.target_language = "de";
       }, TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE, 0},
      {"translate", [](auto& p) {
         p.task = 1;
         p.target_language = "en";
       }, 0, 4},
  };
  // Every accepted option set must leave the text "a b a" unchanged.
  for (const auto& c : cases) {
    auto p = prepared(transcribe_run_params_init);
    c.set(p);
    ASSERT_EQ(run(l.session, audio, p), c.status) << c.name;
    // A refused run keeps the previous result, so nothing is read for it.
    if (c.status != 0) continue;
    EXPECT_EQ(collect(l.session).text, "a b a") << c.name;
    EXPECT_EQ(transcribe_returned_timestamp_kind(l.session), c.ts_kind) << c.name;
  }
  // Diarization gives one speaker turn per segment; otherwise none.
  auto p = prepared(transcribe_run_params_init);
  p.diarize = 2;
  ASSERT_EQ(run(l.session, audio, p), 0);
  ASSERT_EQ(transcribe_n_speaker_segments(l.session), 2);
  auto sp = prepared(transcribe_speaker_segment_init);
  ASSERT_EQ(transcribe_get_speaker_segment(l.session, 1, &sp), 0);
  // The second speaker turn begins at the third placed word, the first word after the segment
  // break.
  EXPECT_EQ(sp.t0_ms, w.placed()[2].t0_ms);
  EXPECT_FLOAT_EQ(sp.p, 1.0f);
  // A run without diarize drops the speaker turns, and reading index 0 becomes an argument error.
  ASSERT_EQ(run(l.session, audio), 0);
  EXPECT_EQ(transcribe_n_speaker_segments(l.session), 0);
  EXPECT_EQ(transcribe_get_speaker_segment(l.session, 0, &sp), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  // Timings: load and decode times are reported.
  auto tm = prepared(transcribe_timings_init);
  ASSERT_EQ(transcribe_get_timings(l.session, &tm), 0);
  EXPECT_GT(tm.load_ms, 0.0f);
  // Decode time may be zero for this short audio; load time must be above it.
  EXPECT_GE(tm.decode_ms, 0.0f);
  // Bad sample arguments.
  auto rp = prepared(transcribe_run_params_init);
  EXPECT_EQ(transcribe_run(l.session, nullptr, 10, &rp), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_run(l.session, audio.data(), -1, &rp), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_run(nullptr, audio.data(), 10, &rp), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  // Reads past the end leave the record as initialised.
  auto seg = prepared(transcribe_segment_init);
  // An out-of-range index is refused and leaves the record's text null, as its initialiser set it.
  EXPECT_EQ(transcribe_get_segment(l.session, 99, &seg), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(seg.text, nullptr);
}

TEST_F(Models, LengthLimitsRefuseBeforeReadingTheSamples) {
  auto f = tt::tones_model({"a"});
  f.set("standin.supports.long_form", gw::Value::boolean(false));
  f.set("standin.max_audio_ms", gw::Value::i64(1000));
  f.set("standin.min_audio_ms", gw::Value::i64(100));
  Loaded l(write("limits.gguf", f));
  // 1000 ms at 16 kHz is 16000 samples, accepted exactly; one more is too long.
  std::vector<float> audio(16000, 0.0f);
  EXPECT_EQ(run(l.session, audio), 0);
  audio.push_back(0.0f);
  EXPECT_EQ(run(l.session, audio), TRANSCRIBE_ERR_INPUT_TOO_LONG);
  // 1599 samples fall short of the 100 ms minimum, which is 1600 samples.
  audio.resize(1599);
  EXPECT_EQ(run(l.session, audio), TRANSCRIBE_ERR_INPUT_TOO_SHORT);
  // The largest count a caller can pass is refused without the samples being touched.
  Loaded longform(write("longform.gguf", tt::tones_model({"a"})));
  float one = 0;
  auto p = prepared(transcribe_run_params_init);
  // The buffer holds one float, so the count must be refused before any read; 2147483647 samples
  // is about 37 hours at 16 kHz, and even this model without a set maximum refuses it.
  EXPECT_EQ(transcribe_run(longform.session, &one, 2147483647, &p), TRANSCRIBE_ERR_INPUT_TOO_LONG);
}

}  // namespace
}  // namespace standin_test

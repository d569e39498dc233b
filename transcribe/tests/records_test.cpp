// Record sizes and offsets, the initialiser rule, and the refusal of records that were not initialised.
#include "helpers.h"

#include <cstddef>
#include <functional>
#include <set>

namespace standin_test {
namespace {

// Cast to int so the value compares with the int literals in the table below.
#define OFF(type, field) static_cast<int>(offsetof(type, field))

// Pins the byte size of every record the interface shares with callers; a changed field breaks
// this before it breaks a caller.
TEST(Records, SizesMatchTheInterface) {
  const std::pair<const char*, std::pair<std::size_t, std::size_t>> sizes[] = {
      {"backend init", {sizeof(transcribe_backend_init_params), 24}},
      {"model load", {sizeof(transcribe_model_load_params), 32}},
      {"session", {sizeof(transcribe_session_params), 24}},
      {"run", {sizeof(transcribe_run_params), 104}},
      {"whisper ext", {sizeof(transcribe_whisper_run_ext), 80}},
      {"stream", {sizeof(transcribe_stream_params), 24}},
      {"parakeet stream ext", {sizeof(transcribe_parakeet_stream_ext), 24}},
      {"parakeet buffered ext", {sizeof(transcribe_parakeet_buffered_stream_ext), 32}},
      {"moonshine ext", {sizeof(transcribe_moonshine_streaming_stream_ext), 24}},
      {"voxtral ext", {sizeof(transcribe_voxtral_realtime_stream_ext), 24}},
      {"stream update", {sizeof(transcribe_stream_update), 48}},
      {"stream text", {sizeof(transcribe_stream_text), 64}},
      {"segment", {sizeof(transcribe_segment), 56}},
      {"speaker segment", {sizeof(transcribe_speaker_segment), 32}},
      {"word", {sizeof(transcribe_word), 48}},
      {"token", {sizeof(transcribe_token), 48}},
      {"timings", {sizeof(transcribe_timings), 24}},
      {"capabilities", {sizeof(transcribe_capabilities), 56}},
      {"device info", {sizeof(transcribe_device_info), 64}},
      {"langid session", {sizeof(transcribe_langid_session_params), 16}},
      {"langid run", {sizeof(transcribe_langid_params), 24}},
      {"langid result", {sizeof(transcribe_langid_result), 16}},
      {"langid candidate", {sizeof(transcribe_langid_candidate), 40}},
      {"vad info", {sizeof(transcribe_vad_info), 16}},
      {"vad session", {sizeof(transcribe_vad_session_params), 16}},
      {"vad result", {sizeof(transcribe_vad_result), 32}},
      {"vad segment", {sizeof(transcribe_vad_segment), 24}},
  };
  // The record's name goes in the failure message so a mismatch points at its type.
  for (const auto& [name, s] : sizes) EXPECT_EQ(s.first, s.second) << name;
}

// Every record's first field sits at offset 8, after the 4-byte size and the 4-byte magic that its
// initialiser writes.
TEST(Records, OffsetsMatchTheInterface) {
  const std::tuple<const char*, int, int> offsets[] = {
      {"backend.module_dir", OFF(transcribe_backend_init_params, module_dir), 8},
      {"backend.cpu_only", OFF(transcribe_backend_init_params, cpu_only), 16},
      {"load.backend", OFF(transcribe_model_load_params, backend), 8},
      {"load.device", OFF(transcribe_model_load_params, device), 16},
      {"load.flags", OFF(transcribe_model_load_params, flags), 24},
      {"session.+8", OFF(transcribe_session_params, max_memory_bytes), 8},
      {"session.+16", OFF(transcribe_session_params, n_threads), 16},
      {"run.task", OFF(transcribe_run_params, task), 8},
      {"run.timestamps", OFF(transcribe_run_params, timestamps), 12},
      {"run.pnc", OFF(transcribe_run_params, pnc), 16},
      {"run.itn", OFF(transcribe_run_params, itn), 20},
      {"run.diarize", OFF(transcribe_run_params, diarize), 24},
      {"run.language", OFF(transcribe_run_params, language), 32},
      {"run.target_language", OFF(transcribe_run_params, target_language), 40},
      {"run.keep_special_tags", OFF(transcribe_run_params, keep_special_tags), 48},
      {"run.family_ext", OFF(transcribe_run_params, family_ext), 56},
      {"run.spec_k_drafts", OFF(transcribe_run_params, spec_k_drafts), 64},
      {"run.vocabulary", OFF(transcribe_run_params, vocabulary), 72},
      {"run.n_vocabulary", OFF(transcribe_run_params, n_vocabulary), 80},
      {"run.prompt", OFF(transcribe_run_params, prompt), 88},
      {"run.prefix", OFF(transcribe_run_params, prefix), 96},
      {"whisper.initial_prompt", OFF(transcribe_whisper_run_ext, initial_prompt), 16},
      {"whisper.condition_on_prev_tokens", OFF(transcribe_whisper_run_ext, condition_on_prev_tokens), 44},
      {"whisper.max_prev_context_tokens", OFF(transcribe_whisper_run_ext, max_prev_context_tokens), 48},
      {"whisper.temperature", OFF(transcribe_whisper_run_ext, temperature), 52},
      {"whisper.temperature_inc", OFF(transcribe_whisper_run_ext, temperature_inc), 56},
      {"whisper.compression_ratio_thold", OFF(transcribe_whisper_run_ext, compression_ratio_thold), 60},
      {"whisper.logprob_thold", OFF(transcribe_whisper_run_ext, logprob_thold), 64},
      {"whisper.no_speech_thold", OFF(transcribe_whisper_run_ext, no_speech_thold), 68},
      {"whisper.seed", OFF(transcribe_whisper_run_ext, seed), 72},
      {"whisper.max_initial_timestamp", OFF(transcribe_whisper_run_ext, max_initial_timestamp), 76},
      {"stream.family_ext", OFF(transcribe_stream_params, family_ext), 8},
      {"stream.commit_policy", OFF(transcribe_stream_params, commit_policy), 16},
      {"stream.agreement", OFF(transcribe_stream_params, stable_prefix_agreement_n), 20},
      {"parakeet.att_context_right", OFF(transcribe_parakeet_stream_ext, att_context_right), 16},
      {"buffered.left_ms", OFF(transcribe_parakeet_buffered_stream_ext, left_ms), 16},
      {"buffered.chunk_ms", OFF(transcribe_parakeet_buffered_stream_ext, chunk_ms), 20},
      {"buffered.right_ms", OFF(transcribe_parakeet_buffered_stream_ext, right_ms), 24},
      {"moonshine.min_decode_interval_ms", OFF(transcribe_moonshine_streaming_stream_ext, min_decode_interval_ms), 16},
      {"voxtral.num_delay_tokens", OFF(transcribe_voxtral_realtime_stream_ext, num_delay_tokens), 16},
      {"voxtral.min_decode_interval_ms", OFF(transcribe_voxtral_realtime_stream_ext, min_decode_interval_ms), 20},
      {"update.result_changed", OFF(transcribe_stream_update, result_changed), 8},
      {"update.is_final", OFF(transcribe_stream_update, is_final), 9},
      {"update.revision", OFF(transcribe_stream_update, revision), 12},
      {"update.input_received_ms", OFF(transcribe_stream_update, input_received_ms), 16},
      {"update.audio_committed_ms", OFF(transcribe_stream_update, audio_committed_ms), 24},
      {"update.buffered_ms", OFF(transcribe_stream_update, buffered_ms), 32},
      {"update.committed_changed", OFF(transcribe_stream_update, committed_changed), 40},
      {"update.tentative_changed", OFF(transcribe_stream_update, tentative_changed), 41},
      {"text.full", OFF(transcribe_stream_text, full), 8},
      {"text.committed", OFF(transcribe_stream_text, committed), 24},
      {"text.tentative", OFF(transcribe_stream_text, tentative), 40},
      {"segment.t0_ms", OFF(transcribe_segment, t0_ms), 8},
      {"segment.t1_ms", OFF(transcribe_segment, t1_ms), 16},
      {"segment.first_word", OFF(transcribe_segment, first_word), 24},
      {"segment.n_words", OFF(transcribe_segment, n_words), 28},
      {"segment.first_token", OFF(transcribe_segment, first_token), 32},
      {"segment.n_tokens", OFF(transcribe_segment, n_tokens), 36},
      {"segment.text", OFF(transcribe_segment, text), 40},
      {"segment.speaker_id", OFF(transcribe_segment, speaker_id), 48},
      {"speaker.t0_ms", OFF(transcribe_speaker_segment, t0_ms), 8},
      {"speaker.t1_ms", OFF(transcribe_speaker_segment, t1_ms), 16},
      {"speaker.speaker_id", OFF(transcribe_speaker_segment, speaker_id), 24},
      {"speaker.p", OFF(transcribe_speaker_segment, p), 28},
      {"word.t0_ms", OFF(transcribe_word, t0_ms), 8},
      {"word.t1_ms", OFF(transcribe_word, t1_ms), 16},
      {"word.seg_index", OFF(transcribe_word, seg_index), 24},
      {"word.first_token", OFF(transcribe_word, first_token), 28},
      {"word.n_tokens", OFF(transcribe_word, n_tokens), 32},
      {"word.text", OFF(transcribe_word, text), 40},
      {"token.id", OFF(transcribe_token, id), 8},
      {"token.p", OFF(transcribe_token, p), 12},
      {"token.t0_ms", OFF(transcribe_token, t0_ms), 16},
      {"token.t1_ms", OFF(transcribe_token, t1_ms), 24},
      {"token.seg_index", OFF(transcribe_token, seg_index), 32},
      {"token.word_index", OFF(transcribe_token, word_index), 36},
      {"token.text", OFF(transcribe_token, text), 40},
      {"timings.load_ms", OFF(transcribe_timings, load_ms), 8},
      {"timings.mel_ms", OFF(transcribe_timings, mel_ms), 12},
      {"timings.encode_ms", OFF(transcribe_timings, encode_ms), 16},
      {"timings.decode_ms", OFF(transcribe_timings, decode_ms), 20},
      {"caps.native_sample_rate", OFF(transcribe_capabilities, native_sample_rate), 8},
      {"caps.n_languages", OFF(transcribe_capabilities, n_languages), 12},
      {"caps.languages", OFF(transcribe_capabilities, languages), 16},
      {"caps.max_timestamp_kind", OFF(transcribe_capabilities, max_timestamp_kind), 24},
      {"caps.supports_language_detect", OFF(transcribe_capabilities, supports_language_detect), 28},
      {"caps.supports_translate", OFF(transcribe_capabilities, supports_translate), 29},
      {"caps.supports_streaming", OFF(transcribe_capabilities, supports_streaming), 30},
      {"caps.supports_spec_decode", OFF(transcribe_capabilities, supports_spec_decode), 31},
      {"caps.max_audio_ms", OFF(transcribe_capabilities, max_audio_ms), 32},
      {"caps.n_translate_targets", OFF(transcribe_capabilities, n_translate_targets), 40},
      {"caps.translate_targets", OFF(transcribe_capabilities, translate_targets), 48},
      {"device.name", OFF(transcribe_device_info, name), 8},
      {"device.description", OFF(transcribe_device_info, description), 16},
      {"device.kind", OFF(transcribe_device_info, kind), 24},
      {"device.device_id", OFF(transcribe_device_info, device_id), 32},
      {"device.memory_total", OFF(transcribe_device_info, memory_total), 40},
      {"device.device_type", OFF(transcribe_device_info, device_type), 56},
      {"langid_session.+8", OFF(transcribe_langid_session_params, max_candidates), 8},
      {"langid.labels", OFF(transcribe_langid_params, labels), 8},
      {"langid.n_labels", OFF(transcribe_langid_params, n_labels), 16},
      {"langid_result.n_candidates", OFF(transcribe_langid_result, n_candidates), 8},
      {"langid_result.result_value", OFF(transcribe_langid_result, result_value), 12},
      {"candidate.label", OFF(transcribe_langid_candidate, label), 16},
      {"candidate.p", OFF(transcribe_langid_candidate, p), 32},
      {"vad_info.sample_rate", OFF(transcribe_vad_info, sample_rate), 8},
      {"vad_info.frame_size", OFF(transcribe_vad_info, frame_size), 12},
      {"vad_session.+8", OFF(transcribe_vad_session_params, streaming), 8},
      {"vad_result.n_probs", OFF(transcribe_vad_result, n_probs), 8},
      {"vad_result.n_segments", OFF(transcribe_vad_result, n_segments), 24},
      {"vad_segment.t0_ms", OFF(transcribe_vad_segment, t0_ms), 8},
  };
  // Each mismatch names its field, so one run reports all of them.
  for (const auto& [name, got, want] : offsets) EXPECT_EQ(got, want) << name;
}

// Runs an initialiser on a buffer of `size` bytes filled with `fill`, with a guard byte after it.
struct InitCase {
  // The initialiser's name, used in failure messages.
  const char* name;
  std::size_t size;
  // The initialiser with its record type erased, so that all 27 fit in one array.
  std::function<void(void*)> init;
};

// Stringizes fn for the name; the captureless lambda casts the buffer back to the record type.
#define INIT_CASE(type, fn) InitCase{#fn, sizeof(type), [](void* p) { fn(static_cast<type*>(p)); }}

// The suite checks this list for exactly 27 entries, so a new record means a new entry here.
const InitCase kInitialisers[] = {
    INIT_CASE(transcribe_backend_init_params, transcribe_backend_init_params_init),
    INIT_CASE(transcribe_device_info, transcribe_device_info_init),
    INIT_CASE(transcribe_model_load_params, transcribe_model_load_params_init),
    INIT_CASE(transcribe_capabilities, transcribe_capabilities_init),
    INIT_CASE(transcribe_session_params, transcribe_session_params_init),
    INIT_CASE(transcribe_run_params, transcribe_run_params_init),
    INIT_CASE(transcribe_whisper_run_ext, transcribe_whisper_run_ext_init),
    INIT_CASE(transcribe_segment, transcribe_segment_init),
    INIT_CASE(transcribe_word, transcribe_word_init),
    INIT_CASE(transcribe_token, transcribe_token_init),
    INIT_CASE(transcribe_speaker_segment, transcribe_speaker_segment_init),
    INIT_CASE(transcribe_timings, transcribe_timings_init),
    INIT_CASE(transcribe_stream_params, transcribe_stream_params_init),
    INIT_CASE(transcribe_parakeet_stream_ext, transcribe_parakeet_stream_ext_init),
    INIT_CASE(transcribe_parakeet_buffered_stream_ext, transcribe_parakeet_buffered_stream_ext_init),
    INIT_CASE(transcribe_moonshine_streaming_stream_ext, transcribe_moonshine_streaming_stream_ext_init),
    INIT_CASE(transcribe_voxtral_realtime_stream_ext, transcribe_voxtral_realtime_stream_ext_init),
    INIT_CASE(transcribe_stream_update, transcribe_stream_update_init),
    INIT_CASE(transcribe_stream_text, transcribe_stream_text_init),
    INIT_CASE(transcribe_langid_session_params, transcribe_langid_session_params_init),
    INIT_CASE(transcribe_langid_params, transcribe_langid_params_init),
    INIT_CASE(transcribe_langid_result, transcribe_langid_result_init),
    INIT_CASE(transcribe_langid_candidate, transcribe_langid_candidate_init),
    INIT_CASE(transcribe_vad_info, transcribe_vad_info_init),
    INIT_CASE(transcribe_vad_session_params, transcribe_vad_session_params_init),
    INIT_CASE(transcribe_vad_result, transcribe_vad_result_init),
    INIT_CASE(transcribe_vad_segment, transcribe_vad_segment_init),
};

// Gives each initialiser a buffer of its size plus 8 guard bytes, all 0xAB, then checks the header
// it writes and that nothing beyond the record changed.
TEST(Records, EveryInitialiserWritesSizeAndADistinctMagicAndStaysInsideItsRecord) {
  EXPECT_EQ(std::size(kInitialisers), 27u);
  std::set<uint32_t> magics;
  for (const auto& c : kInitialisers) {
    // For a 24-byte record the buffer is 32 bytes: 0 to 23 belong to the record and 24 to 31 must
    // stay 0xAB.
    std::vector<unsigned char> buf(c.size + 8, 0xAB);
    c.init(buf.data());
    uint32_t size = 0, magic = 0;
    // memcpy avoids any alignment assumption about the byte vector; both header words read in host
    // byte order.
    std::memcpy(&size, buf.data(), 4);
    std::memcpy(&magic, buf.data() + 4, 4);
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_NE(magic, 0u) << c.name;
    // insert returns false in .second when the magic is already present, so two records sharing
    // one fail here.
    EXPECT_TRUE(magics.insert(magic).second) << c.name << " shares its magic";
    for (std::size_t k = c.size; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xAB) << c.name << " wrote past its end";
    // Results and updates start as zeros; nothing is left as the caller's garbage.
    for (std::size_t k = 8; k < c.size; ++k) ASSERT_NE(buf[k], 0xAB) << c.name << " left byte " << k;
  }
  // Null is ignored.
  for (const auto& c : kInitialisers) c.init(nullptr);
}

// These are the defaults the rest of the program depends on: null pointers with zero counts, so an
// unset array is never read.
TEST(Records, InitialiserDefaultsTheProgramRelies) {
  auto run = prepared(transcribe_run_params_init);
  EXPECT_EQ(run.family_ext, nullptr);
  EXPECT_EQ(run.vocabulary, nullptr);
  EXPECT_EQ(run.n_vocabulary, 0u);
  auto seg = prepared(transcribe_segment_init);
  EXPECT_EQ(seg.text, nullptr);
  EXPECT_EQ(seg.t0_ms, 0);
  auto text = prepared(transcribe_stream_text_init);
  EXPECT_EQ(text.full, nullptr);
  auto labels = prepared(transcribe_langid_params_init);
  EXPECT_EQ(labels.labels, nullptr);
  EXPECT_EQ(labels.n_labels, 0u);
}

// Every function that takes a record, called with a zero-filled (never initialised) one and with a
// record of another kind: status 14. With null: status 1.
class RecordRefusal : public ::testing::Test {
 protected:
  // Loads one model per role, opens one session on each, and stops the suite if any load or open
  // fails.
  static void SetUpTestSuite() {
    init_cpu_only();
    asr_ = load(write("refusal-tones.gguf", tt::tones_model({"a", "b"})));
    auto langid = tt::langid_model({"a", "b"}, {"xx", "yy"}, {{0, 1}, {1, 2}});
    // The role key is overwritten with "asr", and the language-id session opened below must still
    // succeed on this model.
    langid.set("standin.role", korva::gguf_write::Value::string("asr"));
    langid_ = load(write("refusal-langid.gguf", langid));
    vad_ = load(STANDIN_VAD_MODEL);
    ASSERT_TRUE(asr_ && langid_ && vad_);
    auto sp = prepared(transcribe_session_params_init);
    ASSERT_EQ(transcribe_session_init(asr_, &sp, &session_), 0);
    auto lp = prepared(transcribe_langid_session_params_init);
    ASSERT_EQ(transcribe_langid_session_init(langid_, &lp, &langid_session_), 0);
    auto vp = prepared(transcribe_vad_session_params_init);
    ASSERT_EQ(transcribe_vad_session_init(vad_, &vp, &vad_session_), 0);
  }
  // Sessions are freed before the models they were opened on.
  static void TearDownTestSuite() {
    transcribe_session_free(session_);
    transcribe_langid_session_free(langid_session_);
    transcribe_vad_session_free(vad_session_);
    transcribe_model_free(asr_);
    transcribe_model_free(langid_);
    transcribe_model_free(vad_);
  }
  // Shared by every test in the suite; each stays null until SetUpTestSuite sets it.
  static inline transcribe_model* asr_ = nullptr;
  static inline transcribe_model* langid_ = nullptr;
  static inline transcribe_model* vad_ = nullptr;
  static inline transcribe_session* session_ = nullptr;
  static inline transcribe_langid_session* langid_session_ = nullptr;
  static inline transcribe_vad_session* vad_session_ = nullptr;
};

// Calls every record-taking function three ways: with a zero-filled block, with a block holding
// another record's header, and with null.
TEST_F(RecordRefusal, UninitialisedForeignAndNullRecordsAreRefused) {
  // 1600 samples at 16 kHz is 100 ms of audio.
  std::vector<float> audio(1600, 0.0f);
  const char* path = STANDIN_VAD_MODEL;
  struct Call {
    const char* name;
    std::function<int32_t(void*)> call;
  };
  // Each call passes the block under test in the position of one record; the other records are valid.
  const Call calls[] = {
      {"init_backends_ex", [](void* p) { return transcribe_init_backends_ex(static_cast<transcribe_backend_init_params*>(p)); }},
      {"device_get_info", [](void* p) { return transcribe_device_get_info(transcribe_device_get(0), static_cast<transcribe_device_info*>(p)); }},
      {"model_load_file", [&](void* p) {
         transcribe_model* m = nullptr;
         return transcribe_model_load_file(path, static_cast<transcribe_model_load_params*>(p), &m);
       }},
      {"get_capabilities", [](void* p) { return transcribe_model_get_capabilities(asr_, static_cast<transcribe_capabilities*>(p)); }},
      {"session_init", [](void* p) {
         transcribe_session* s = nullptr;
         return transcribe_session_init(asr_, static_cast<transcribe_session_params*>(p), &s);
       }},
      {"run", [&](void* p) { return transcribe_run(session_, audio.data(), 1600, static_cast<transcribe_run_params*>(p)); }},
      {"run whisper ext", [&](void* p) {
         auto r = prepared(transcribe_run_params_init);
         r.family_ext = p;
         // A null extension means no extension and is accepted, so for null the lambda returns 1
         // itself to match the expected status.
         return p ? transcribe_run(session_, audio.data(), 1600, &r) : 1;
       }},
      {"get_segment", [](void* p) { return transcribe_get_segment(session_, 0, static_cast<transcribe_segment*>(p)); }},
      {"get_word", [](void* p) { return transcribe_get_word(session_, 0, static_cast<transcribe_word*>(p)); }},
      {"get_token", [](void* p) { return transcribe_get_token(session_, 0, static_cast<transcribe_token*>(p)); }},
      {"get_speaker_segment", [](void* p) { return transcribe_get_speaker_segment(session_, 0, static_cast<transcribe_speaker_segment*>(p)); }},
      {"get_timings", [](void* p) { return transcribe_get_timings(session_, static_cast<transcribe_timings*>(p)); }},
      {"stream_begin run", [](void* p) {
         auto sp = prepared(transcribe_stream_params_init);
         return transcribe_stream_begin(session_, static_cast<transcribe_run_params*>(p), &sp);
       }},
      {"stream_begin stream", [](void* p) {
         auto rp = prepared(transcribe_run_params_init);
         return transcribe_stream_begin(session_, &rp, static_cast<transcribe_stream_params*>(p));
       }},
      {"stream_begin ext", [](void* p) {
         auto rp = prepared(transcribe_run_params_init);
         auto sp = prepared(transcribe_stream_params_init);
         sp.family_ext = p;
         // A null stream extension is valid in the same way, so 1 is returned for null here as
         // well.
         return p ? transcribe_stream_begin(session_, &rp, &sp) : 1;
       }},
      {"stream_feed", [&](void* p) { return transcribe_stream_feed(session_, audio.data(), 160, static_cast<transcribe_stream_update*>(p)); }},
      {"stream_finalize", [](void* p) { return transcribe_stream_finalize(session_, static_cast<transcribe_stream_update*>(p)); }},
      {"stream_get_text", [](void* p) { return transcribe_stream_get_text(session_, static_cast<transcribe_stream_text*>(p)); }},
      {"langid_session_init", [](void* p) {
         transcribe_langid_session* s = nullptr;
         return transcribe_langid_session_init(langid_, static_cast<transcribe_langid_session_params*>(p), &s);
       }},
      {"langid_run", [&](void* p) { return transcribe_langid_run(langid_session_, audio.data(), 1600, static_cast<transcribe_langid_params*>(p)); }},
      {"langid_get_result", [](void* p) { return transcribe_langid_get_result(langid_session_, static_cast<transcribe_langid_result*>(p)); }},
      {"langid_get_candidate", [](void* p) { return transcribe_langid_get_candidate(langid_session_, 0, static_cast<transcribe_langid_candidate*>(p)); }},
      {"vad_get_info", [](void* p) { return transcribe_vad_get_info(vad_, static_cast<transcribe_vad_info*>(p)); }},
      {"vad_session_init", [](void* p) {
         transcribe_vad_session* s = nullptr;
         return transcribe_vad_session_init(vad_, static_cast<transcribe_vad_session_params*>(p), &s);
       }},
      {"vad_get_result", [](void* p) { return transcribe_vad_get_result(vad_session_, static_cast<transcribe_vad_result*>(p)); }},
      {"vad_get_segment", [](void* p) { return transcribe_vad_get_segment(vad_session_, 0, static_cast<transcribe_vad_segment*>(p)); }},
  };
  // Put results in place so that reads have something to read.
  ASSERT_EQ(run(session_, audio), 0);
  for (const auto& c : calls) {
    // 128 bytes covers the largest record, 104, and 16-byte alignment keeps every field in it
    // aligned.
    alignas(16) unsigned char zero[128] = {};
    // A zero size word cannot match any record, so every call refuses with status 14.
    EXPECT_EQ(c.call(zero), TRANSCRIBE_ERR_BAD_STRUCT_SIZE) << c.name << " with a zero-filled record";
    alignas(16) unsigned char foreign[128] = {};
    // This block has a valid size and magic, but those of the 32-byte VAD result.
    transcribe_vad_result_init(reinterpret_cast<transcribe_vad_result*>(foreign));  // 32 bytes of another kind
    // For vad_get_result this block is the right kind, so it is left out of the foreign check.
    if (std::string(c.name) != "vad_get_result") {
      EXPECT_EQ(c.call(foreign), TRANSCRIBE_ERR_BAD_STRUCT_SIZE) << c.name << " with another record";
    }
    // Null for the record is status 1, not 14.
    EXPECT_EQ(c.call(nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT) << c.name << " with null";
  }
}

// Each record is 16 bytes, and bytes 12 to 15 are left at 0x5A to show the initialiser writes
// them.
TEST_F(RecordRefusal, LangidAndVadSessionRecordsNeedOnlyTheirFirstTwelveBytesZeroed) {
  // The caller zero-fills 12 of 16 bytes; the initialiser owns the rest.
  unsigned char block[16];
  std::memset(block, 0x5A, sizeof block);
  std::memset(block, 0, 12);
  transcribe_langid_session_params_init(reinterpret_cast<transcribe_langid_session_params*>(block));
  transcribe_langid_session* ls = nullptr;
  EXPECT_EQ(transcribe_langid_session_init(langid_, reinterpret_cast<transcribe_langid_session_params*>(block), &ls), 0);
  transcribe_langid_session_free(ls);

  std::memset(block, 0x5A, sizeof block);
  std::memset(block, 0, 12);
  auto* vp = reinterpret_cast<transcribe_vad_session_params*>(block);
  transcribe_vad_session_params_init(vp);
  // streaming sits at offset 8, inside the zeroed part, and is set after init as a caller would.
  vp->streaming = 1;
  transcribe_vad_session* vs = nullptr;
  EXPECT_EQ(transcribe_vad_session_init(vad_, vp, &vs), 0);
  transcribe_vad_session_free(vs);
}

}  // namespace
}  // namespace standin_test

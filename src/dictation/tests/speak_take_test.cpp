// The speak take's transcription over fake engines on a stepping clock: the
// engine chosen at the take's start, the one retry, the local fallback, the
// race against a cancel, and what each ending shows; and the words a speak
// take is told in.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "dictation/speak_take.h"
#include "dictation/speak_texts.h"
#include "output_fixture.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;
using online::SttError;
using K = SttError::Kind;
using V = std::vector<std::string>;
using testing::SteppingClock;

// A speak take over scripted engines. Online answers are given in turn (the
// last one repeats); each request records when it was made.
struct FakeSpeak {
  // The slot the take is read from. Left empty, no online engine is chosen and the run transcribes
  // locally, as the empty_slot case shows.
  std::optional<SpeakTake> take;
  std::vector<std::string> custom_words;
  // Answers are picked by request index capped at the last entry, so the last one repeats for any
  // further request.
  std::vector<std::expected<std::string, SttError>> online_answers = {std::string("hello")};
  // Returned by every local run; an unexpected value makes the local model fail with that message.
  std::expected<std::string, std::string> local = std::string("local words");
  bool french = false;
  bool block_online = false;  // the online request waits until it is cancelled

  // Guards effects and requests: the take writes them on its own thread while the canceller thread
  // reads requests.
  std::mutex mu;
  // Starts at 3, the session value that run gives the take; the cancel test increments it to
  // signal a cancel.
  std::atomic<std::uint64_t> cancels{3};
  V effects;
  // Each online request's clock time and options, so retry spacing, language and prompt can be
  // checked.
  std::vector<std::pair<SteadyTime, online::SttOptions>> requests;
  std::vector<std::string> local_runs;
  // Set by clear_pending_take; run expects every ending to empty the slot.
  bool slot_emptied = false;

  // Records user-visible effects under the lock, in the order they happen.
  void note(std::string e) {
    std::lock_guard lock(mu);
    effects.push_back(std::move(e));
  }

  // Wires every port the take uses to this fake and the given clock. Each port either returns
  // scripted data or records what was asked of it as an effect line.
  SpeakTakePorts ports(std::shared_ptr<Clock> clock) {
    SpeakTakePorts p;
    p.clock = clock;
    p.cancel_count = [this] { return cancels.load(); };
    p.pending_take = [this] { return take; };
    p.clear_pending_take = [this] { slot_emptied = true; };
    p.custom_words = [this] { return custom_words; };
    // Records how many samples the local model received, as text.
    p.transcribe_locally = [this](const std::vector<float>& samples) {
      local_runs.push_back(std::to_string(samples.size()));
      return local;
    };
    p.transcribe_online = [this, clock](const online::SttEndpoint& endpoint, std::span<const float>,
                                        const online::SttOptions& options,
                                        const online::HttpCancel& cancel) -> std::expected<std::string, SttError> {
      // With two answers, the first request gets index 0, the second index 1, and a third gets
      // min(3, 2) - 1 = 1 again.
      std::size_t i = 0;
      {
        std::lock_guard lock(mu);
        EXPECT_EQ(endpoint.base_url, "http://stt.test/v1");
        requests.emplace_back(clock->now(), options);
        i = std::min(requests.size(), online_answers.size()) - 1;
      }
      if (block_online) {
        while (!cancel.is_cancelled()) std::this_thread::sleep_for(1ms);
        // A blocked request polls the cancel handle every real millisecond and only ends once
        // cancelled, returning a network error.
        return std::unexpected(SttError::network("cancelled"));
      }
      return online_answers[i];
    };
    p.ui_speaks_french = [this] { return french; };
    // Records the popup with the user text in the language the take asked for.
    p.show_voice_error = [this](const SttError& e, bool fr) {
      note("popup " + stt_error_user_text(fr, e));
    };
    // Records the text exactly as handed over, so trimming by the take shows up here: " hi "
    // arrives as "hi".
    p.spawn_speak_write = [this](std::string text, SteadyTime, SteadyTime) { note("write '" + text + "'"); };
    p.hide_overlay = [this] { note("hide overlay"); };
    p.set_tray_idle = [this] { note("tray idle"); };
    p.raise_notice = [this](feedback::Notice n) {
      // Records the notice code's name plus its detail when one is present.
      note("notice " + std::string(feedback::name(n.code)) + (n.detail ? ": " + *n.detail : ""));
    };
    p.clear_dictation_notices = [this] { note("clear notices"); };
    return p;
  }
};

// Builds an online engine over a fixed endpoint; `fallback` decides whether a failed online
// request goes to the local model.
VoiceEngine online_engine(bool fallback) {
  online::SttEndpoint endpoint;
  endpoint.base_url = "http://stt.test/v1";
  endpoint.model = "whisper-1";
  endpoint.provider = online::SttProvider::Groq;
  return VoiceEngine::online(endpoint, fallback);
}

class SpeakTakeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_max_level(log::Level::Trace);
    sink_id_ = log::add_sink(log_);
  }
  void TearDown() override { log::remove_sink(sink_id_); }

  // Runs the take while moving the clock from one sleeper's wake-up to the
  // next, so waits end exactly on time.
  void run(FakeSpeak& fake, bool silent = false) {
    SpeakTakeInput input;
    // 32000 samples show up in the logs as "2000 ms of audio", that is 16 samples per millisecond.
    input.samples.assign(32000, 0.25f);
    input.sample_count = 32000;
    // Digital silence makes an empty result raise the MicrophoneSilent notice.
    input.digital_silence = silent;
    // Equal to the fake's initial cancel count, so no cancel is seen until that count changes.
    input.session = 3;
    // "ms after the key" in the logs is measured from this time.
    input.stopped_at = clock_->now();
    std::atomic<bool> done{false};
    // The take runs on its own thread so this one can drive the clock.
    std::thread runner([&] {
      transcribe_speak_take(fake.ports(clock_), std::move(input));
      done = true;
    });
    while (!done) {
      // Jumps straight to the earliest sleeper's wake time; with no sleeper, it polls again after
      // a real millisecond. This makes the retry pause exactly 400 ms on the clock.
      if (auto wake = clock_->next_wake()) clock_->advance(*wake - clock_->now());
      std::this_thread::sleep_for(1ms);
    }
    runner.join();
    EXPECT_TRUE(fake.slot_emptied);
  }
  // Collects non-Debug lines starting with `prefix`, in logged order.
  V info(std::string_view prefix = "korva speak: ") const {
    V out;
    for (const auto& l : log_->lines())
      if (l.message.starts_with(prefix) && l.level != log::Level::Debug) out.push_back(l.message);
    return out;
  }

  std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>();
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

// Rate limiting, overload and network errors are retried once; timeout, a rejected key and
// too-short audio are not. A second answer decides the ending: " hi " is written as "hi", and
// Empty ends as nothing heard, with no popup.
TEST_F(SpeakTakeRun, PassingOnlineErrorsAreRetriedOnceAfter400Milliseconds) {
  struct Case {
    std::vector<std::expected<std::string, SttError>> answers;
    std::size_t requests;
    V effects;
  };
  const std::string busy = "popup Too many transcription requests: say your message again in a moment.";
  const std::vector<Case> cases = {
      {{std::unexpected(SttError(K::RateLimited))}, 2, {"hide overlay", "tray idle", busy}},
      {{std::unexpected(SttError(K::Overloaded)), std::string(" hi ")}, 2, {"clear notices", "tray idle", "write 'hi'"}},
      {{std::unexpected(SttError::network("reset")), std::unexpected(SttError(K::Empty))}, 2, {"hide overlay", "tray idle"}},
      {{std::unexpected(SttError(K::Timeout))},
       1,
       {"hide overlay", "tray idle",
        "popup No answer from the transcription service. Check your connection, then say your message again."}},
      {{std::unexpected(SttError(K::InvalidApiKey))},
       1,
       {"hide overlay", "tray idle",
        "popup The transcription service refused your API key. Check it in korva's settings (Voice)."}},
      {{std::unexpected(SttError(K::AudioTooShort))}, 1, {"hide overlay", "tray idle"}},
  };
  for (const Case& c : cases) {
    FakeSpeak fake;
    // Fallback is off, so no case may run the local model.
    fake.take = SpeakTake{"de", online_engine(false)};
    fake.online_answers = c.answers;
    run(fake);
    // The last expected effect names the failing case in the message.
    ASSERT_EQ(fake.requests.size(), c.requests) << c.effects.back();
    if (c.requests == 2) {
      EXPECT_EQ(fake.requests[1].first - fake.requests[0].first, 400ms);
    }
    EXPECT_EQ(fake.effects, c.effects);
    // The take's language is passed unchanged to the request.
    EXPECT_EQ(fake.requests[0].second.language, "de");
    EXPECT_TRUE(fake.local_runs.empty());
  }
  // The log is not cleared between cases, so these lines come from the rate-limited case alone. It
  // logs once before retrying and once when the retry also fails.
  EXPECT_EQ(info("korva speak: online transcription failed (rate_limited)"),
            (V{"korva speak: online transcription failed (rate_limited), retrying once",
               "korva speak: online transcription failed (rate_limited) 400 ms after the key"}));
  // Two cases end as nothing heard: network then Empty, and AudioTooShort. Both report 2000 ms
  // from the 32000 samples.
  EXPECT_EQ(info("korva speak: nothing heard"),
            (V{"korva speak: nothing heard (2000 ms of audio)", "korva speak: nothing heard (2000 ms of audio)"}));
}

// With fallback on, a rate-limited answer goes to the local model at once, with no retry. The
// clock never moves, so the log reads 0 ms after the key. "local words" is 11 characters.
TEST_F(SpeakTakeRun, AFailedOnlineTakeFallsBackOnTheLocalModelWhenAllowed) {
  FakeSpeak fake;
  fake.take = SpeakTake{"fr", online_engine(true)};
  fake.online_answers = {std::unexpected(SttError(K::RateLimited))};
  run(fake);
  EXPECT_EQ(fake.requests.size(), 1u) << "no retry when the local model takes over";
  EXPECT_EQ(fake.local_runs, V{"32000"});
  EXPECT_EQ(fake.effects, (V{"clear notices", "tray idle", "write 'local words'"}));
  EXPECT_EQ(info(), (V{"korva speak: online transcription failed (rate_limited), falling back on the local model",
                       "korva speak: 2000 ms of audio transcribed locally after an online failure (rate_limited) in 0 "
                       "ms after the key, 11 chars"}));

  // The local model failing too ends as the online failure, in French here.
  log_->clear();
  FakeSpeak failing;
  failing.take = SpeakTake{"fr", online_engine(true)};
  failing.online_answers = {std::unexpected(SttError(K::QuotaExceeded))};
  failing.local = std::unexpected(std::string("no model loaded"));
  // The French flag makes the popup for the original online error appear in French.
  failing.french = true;
  run(failing);
  EXPECT_EQ(failing.effects, (V{"hide overlay", "tray idle",
                                "popup Plus de crédit chez le service de transcription. Vérifie ton compte."}));
  // The local failure is logged in its debug form, and the take ends on the online error.
  EXPECT_EQ(info(), (V{"korva speak: online transcription failed (quota_exceeded), falling back on the local model",
                       "korva speak: the local fallback failed too: Local(\"no model loaded\")",
                       "korva speak: online transcription failed (quota_exceeded) 0 ms after the key"}));
}

TEST_F(SpeakTakeRun, LocalAndUnavailableEnginesAndWhatNothingHeardShows) {
  // An empty slot: transcribed locally, and the text goes to the speak feature.
  FakeSpeak empty_slot;
  // The local text is trimmed before it is written: "  bonjour \n" becomes "bonjour".
  empty_slot.local = std::string("  bonjour \n");
  run(empty_slot);
  EXPECT_EQ(empty_slot.effects, (V{"clear notices", "tray idle", "write 'bonjour'"}));
  EXPECT_TRUE(empty_slot.requests.empty());

  // Only white space: nothing heard; digital silence says so with a notice.
  FakeSpeak blank;
  blank.local = std::string(" \t ");
  // Whitespace counts as nothing heard. With digital silence that raises only the MicrophoneSilent
  // notice: no popup, no overlay change.
  run(blank, true);
  EXPECT_EQ(blank.effects, (V{"notice MicrophoneSilent", "tray idle"}));

  FakeSpeak broken;
  broken.local = std::unexpected(std::string("model file missing"));
  run(broken);
  // A local model failure becomes a TranscriptionFailed notice carrying the model's message.
  EXPECT_EQ(broken.effects, (V{"notice TranscriptionFailed: model file missing", "tray idle"}));

  FakeSpeak unavailable;
  // An unavailable engine shows its own error as a popup and neither calls the service nor runs
  // the local model.
  unavailable.take = SpeakTake{"auto", VoiceEngine::unavailable(SttError::missing_api_key("Groq"))};
  run(unavailable);
  EXPECT_EQ(unavailable.effects,
            (V{"hide overlay", "tray idle",
               "popup To speak without a voice model, add your Groq key in korva's settings (Voice), or download a "
               "voice model."}));
  EXPECT_TRUE(unavailable.local_runs.empty());
}

TEST_F(SpeakTakeRun, ACancelWhileTheRequestRunsEndsTheRaceAndAbandonsIt) {
  FakeSpeak fake;
  fake.take = SpeakTake{"en", online_engine(true)};
  fake.block_online = true;
  std::thread canceller([&] {
    while (true) {
      {
        std::lock_guard lock(fake.mu);
        if (!fake.requests.empty()) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    // The changed count no longer matches session 3, which the take reads as a cancel.
    ++fake.cancels;
    // The watch looks again once its 50 ms have passed.
    clock_->advance(50ms);
  });
  run(fake);
  canceller.join();
  // A cancelled take only hides the overlay and idles the tray: no popup, no write.
  EXPECT_EQ(fake.effects, (V{"hide overlay", "tray idle"}));
  EXPECT_TRUE(fake.local_runs.empty()) << "a cancelled take does not fall back";
  EXPECT_EQ(info(), V{"korva speak: cancelled"});
}

// Blank custom words are dropped and the rest trimmed, then joined with ", " into the request's
// prompt. A language of "auto" is passed as is.
TEST_F(SpeakTakeRun, TheCustomWordsBecomeThePromptOfTheOnlineRequest) {
  FakeSpeak fake;
  fake.take = SpeakTake{"auto", online_engine(false)};
  fake.custom_words = {" alpha ", "   ", "beta"};
  run(fake);
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].second.prompt, "alpha, beta");
  EXPECT_EQ(fake.requests[0].second.language, "auto");
}

TEST(SpeakPrompt, StopsAtTheFirstWordThatPassesEightHundredCharacters) {
  // No words, or only blank ones, give no prompt at all.
  EXPECT_EQ(speak_prompt({}), std::nullopt);
  EXPECT_EQ(speak_prompt({" ", ""}), std::nullopt);
  // 398 + 2 + 400 = 800 characters fit exactly; the next word does not, nor any after it.
  const std::string a(398, 'a'), b(400, 'b');
  EXPECT_EQ(speak_prompt({a, b, "c", "d"}), a + ", " + b);
  // 398 + 2 + 401 = 803 exceeds 800, so only the first word is kept.
  EXPECT_EQ(speak_prompt({a, std::string(401, 'b'), "c"}), a);
  // Characters, not bytes: 400 two-byte letters count 400.
  std::string e;
  for (int i = 0; i < 400; ++i) e += "\u00e9";
  EXPECT_EQ(speak_prompt({std::string(398, 'a'), e}), std::string(398, 'a') + ", " + e);
}

// Each error kind has a stable code and one text per language. Some kinds share a text: timeout
// and network, api_error and bad_response, and audio_too_short and empty.
TEST(SpeakTexts, EveryOnlineErrorHasItsTextInEnglishAndFrench) {
  struct Case {
    SttError error;
    std::string code, en, fr;
  };
  const std::vector<Case> cases = {
      {SttError::missing_api_key("Groq"), "missing_api_key",
       "To speak without a voice model, add your Groq key in korva's settings (Voice), or download a voice model.",
       "Pour parler sans modèle de voix, ajoute ta clé Groq dans les réglages de korva (Voix), ou télécharge un modèle de "
       "voix."},
      {SttError(K::MissingEndpoint), "missing_endpoint",
       "Set your transcription server's address in korva's settings (Voice).",
       "Indique l'adresse de ton serveur de transcription dans les réglages de korva (Voix)."},
      {SttError(K::InvalidApiKey), "invalid_api_key",
       "The transcription service refused your API key. Check it in korva's settings (Voice).",
       "Le service de transcription refuse ta clé API. Vérifie-la dans les réglages de korva (Voix)."},
      {SttError(K::RateLimited), "rate_limited", "Too many transcription requests: say your message again in a moment.",
       "Trop de demandes de transcription d'un coup : redis ton message dans un instant."},
      {SttError(K::QuotaExceeded), "quota_exceeded", "No credit left with the transcription service. Check your account.",
       "Plus de crédit chez le service de transcription. Vérifie ton compte."},
      {SttError(K::Overloaded), "overloaded",
       "The transcription service is overloaded: say your message again in a moment.",
       "Le service de transcription est surchargé : redis ton message dans un instant."},
      {SttError::audio_too_long(700, 600), "audio_too_long", "Message too long to transcribe online: say it in several parts.",
       "Message trop long pour la transcription en ligne : dis-le en plusieurs fois."},
      {SttError(K::AudioTooShort), "audio_too_short", "korva heard nothing.", "korva n'a rien entendu."},
      {SttError::model_not_found("whisper-9"), "model_not_found",
       "The transcription service doesn't know the model \"whisper-9\". Check it in korva's settings (Voice).",
       "Le service de transcription ne connaît pas le modèle « whisper-9 ». Vérifie-le dans les réglages de korva (Voix)."},
      {SttError::api(418, "teapot"), "api_error", "The transcription service refused the request: say your message again.",
       "Le service de transcription a refusé la demande : redis ton message."},
      {SttError(K::Timeout), "timeout",
       "No answer from the transcription service. Check your connection, then say your message again.",
       "Pas de réponse du service de transcription. Vérifie ta connexion, puis redis ton message."},
      {SttError::network("dns"), "network",
       "No answer from the transcription service. Check your connection, then say your message again.",
       "Pas de réponse du service de transcription. Vérifie ta connexion, puis redis ton message."},
      {SttError(K::BadResponse), "bad_response",
       "The transcription service refused the request: say your message again.",
       "Le service de transcription a refusé la demande : redis ton message."},
      {SttError(K::Empty), "empty", "korva heard nothing.", "korva n'a rien entendu."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(stt_error_user_text(false, c.error), c.en) << c.code;
    EXPECT_EQ(stt_error_user_text(true, c.error), c.fr) << c.code;
  }
  // Only "fr" and a region of it such as "fr-CA" count as French; other languages and the empty
  // string do not.
  for (const auto& [language, french] : std::vector<std::pair<std::string, bool>>{
           {"fr", true}, {"fr-CA", true}, {"en", false}, {"de", false}, {"", false}})
    EXPECT_EQ(speaks_french(language), french) << language;
}

// describe_voice_engine gives the phrase used in the transcription log lines. debug_text wraps a
// local message in Local("...") with inner quotes escaped, and an online error in Online(...) with
// its kind and any detail.
TEST(SpeakTexts, OriginsAndFailuresAsLogsShowThem) {
  EXPECT_EQ(describe_voice_engine(SpeakTranscriptOrigin::local()), "locally");
  EXPECT_EQ(describe_voice_engine(SpeakTranscriptOrigin::online()), "online");
  EXPECT_EQ(describe_voice_engine(SpeakTranscriptOrigin::local_after(SttError(K::RateLimited))),
            "locally after an online failure (rate_limited)");
  EXPECT_EQ(SpeakTranscriptionError::local_failure("say \"hi\"").debug_text(), "Local(\"say \\\"hi\\\"\")");
  EXPECT_EQ(SpeakTranscriptionError::online_failure(SttError(K::Timeout)).debug_text(), "Online(Timeout)");
  EXPECT_EQ(SpeakTranscriptionError::online_failure(SttError::network("down")).debug_text(), "Online(Network(\"down\"))");
}

}  // namespace
}  // namespace korva::dictation

// The feedback sounds on a real PulseAudio daemon (scripts/ci-services): played
// on the silent sink "korva_out" and recorded from its monitor.
#include "feedback/sounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/decode.h"
#include "audio/tests/recording_fixture.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/tests/pulse_test_support.h"

namespace korva::feedback {
namespace {

namespace fs = std::filesystem;
namespace t = platform::linux_host::testing;
using namespace std::chrono_literals;

// Sound files are looked up under this root, which is fixed at build time.
const fs::path kResourceRoot = KORVA_RESOURCE_ROOT;

SoundDeps pulse_deps(std::shared_ptr<audio::testing::SettingsCell> settings,
                     std::shared_ptr<platform::AudioOutput> output) {
  SoundDeps d;
  d.get_settings = [settings] { return settings->get(); };
  // The data directory lookup always fails with "none"; resources resolve under kResourceRoot.
  d.resolve_data_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected(std::string("none")); };
  d.resolve_resource = [](std::string_view relative) -> std::expected<fs::path, std::string> {
    return kResourceRoot / relative;
  };
  d.output = std::move(output);
  return d;
}

// What the monitor heard of one play of `path`.
t::Heard record_play(platform::linux_host::PulseAudioHost& host, const FeedbackSounds& sounds, const fs::path& path) {
  // Recording starts before the play and runs until samples() is read, so the whole sound falls
  // inside it.
  t::SourceRecording recording(host, t::kOutputMonitor);
  EXPECT_EQ(recording.error(), "");
  // The short pause lets the recording get going before the sound starts.
  std::this_thread::sleep_for(100ms);
  auto played = sounds.play_feedback_sound(path);
  EXPECT_TRUE(played) << played.error().display();
  std::this_thread::sleep_for(300ms);  // the monitor's own delay
  return t::heard(recording.samples());
}

TEST(FeedbackSoundsPulse, ThePopStartSoundAtHalfVolumeHasHalfThePeakAndTheFilesLength) {
  platform::linux_host::PulseAudioHost host;
  KORVA_REQUIRE_OUTPUT_SINK(host);
  // The lock keeps other tests off korva_out while this one records from its monitor.
  t::OutputSinkLock lock;
  ASSERT_TRUE(lock.held());
  auto settings = std::make_shared<audio::testing::SettingsCell>();
  // The plays target the silent sink, so its monitor hears them.
  settings->value.selected_output_device = t::kOutputSink;
  const FeedbackSounds sounds(pulse_deps(settings, std::make_shared<platform::linux_host::PulseAudioOutput>()));
  const auto path = sounds.sound_file_path(settings::SoundTheme::Pop, SoundType::Start);
  ASSERT_TRUE(path);
  auto decoded = audio::decode_audio_file(*path);
  ASSERT_TRUE(decoded);
  // The file's own length in seconds, from its decoded sample count at the decode rate, is what
  // both plays are measured against.
  const double file_seconds = static_cast<double>(decoded->size()) / audio::kDecodedSampleRate;

  settings->value.audio_feedback_volume = 1.0f;
  const t::Heard full = record_play(host, sounds, *path);
  settings->value.audio_feedback_volume = 0.5f;
  const t::Heard half = record_play(host, sounds, *path);

  // Full volume peaks near 0.5, and half volume gives half that peak with the length unchanged.
  EXPECT_NEAR(full.peak, 0.5, 0.03);
  EXPECT_NEAR(half.peak / full.peak, 0.5, 0.03);
  EXPECT_NEAR(full.seconds(t::SourceRecording::kRate), file_seconds, 0.01);
  EXPECT_NEAR(half.seconds(t::SourceRecording::kRate), file_seconds, 0.01);
}

// The readiness wait of a take plays the start sound to its end and only then
// mutes the default output; the take's end restores it.
TEST(FeedbackSoundsPulse, ATakeMutesTheDefaultOutputAfterItsStartSoundAndRestoresIt) {
  platform::linux_host::PulseAudioHost host;
  KORVA_REQUIRE_OUTPUT_SINK(host);
  // Muting any other default sink would silence what other tests record.
  const std::string default_sink = t::command_output("pactl get-default-sink");
  // Outside CI a different default sink only skips the test; in CI it is a failure, since the
  // services script sets korva_out.
  if (default_sink != t::kOutputSink) {
    const std::string why = "the default sink is '" + default_sink + "', not korva_out (scripts/ci-services sets it in CI)";
    if (t::in_ci()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  t::OutputSinkLock lock;
  ASSERT_TRUE(lock.held());
  // Start unmuted, and let Unmute undo any mute on every exit, failed assertions included.
  t::command_output("pactl set-sink-mute @DEFAULT_SINK@ 0");
  struct Unmute {
    ~Unmute() { t::command_output("pactl set-sink-mute @DEFAULT_SINK@ 0"); }
  } unmute;

  audio::testing::RecordingFixture f;
  f.settings->value.audio_feedback = true;
  f.settings->value.sound_theme = settings::SoundTheme::Pop;
  f.settings->value.mute_while_recording = true;
  auto output = std::make_shared<platform::linux_host::PulseAudioOutput>();
  const FeedbackSounds sounds(pulse_deps(f.settings, output));
  auto services = f.services();
  services.output = output;
  // The sounds are attached to the services before the manager is created from them.
  attach_sounds(sounds, services);
  f.manager = audio::AudioRecordingManager::create(services);

  t::SourceRecording recording(host, t::kOutputMonitor);
  ASSERT_EQ(recording.error(), "");
  std::this_thread::sleep_for(100ms);
  auto take = f.manager->start_take("transcribe", 0);
  ASSERT_TRUE(take) << take.error().display();
  // The pump feeds microphone audio so that the wait for first audio can end.
  audio::testing::RecordingFixture::LivePump microphone(f.host, "a");
  f.manager->wait_for_first_audio(std::move(*take));
  // By the time the wait returns, the default sink is muted.
  EXPECT_EQ(t::command_output("pactl get-sink-mute @DEFAULT_SINK@"), "Mute: yes");
  std::this_thread::sleep_for(300ms);
  // The whole sound was heard: the mute came after it.
  const t::Heard h = t::heard(recording.samples());
  // The heard length and peak match the whole start sound, so the mute did not cut it off.
  EXPECT_NEAR(h.seconds(t::SourceRecording::kRate), 0.09, 0.01);
  EXPECT_NEAR(h.peak, 0.5, 0.03);

  // Restoring puts the default sink back to unmuted before the take finishes.
  f.manager->restore_output_mute();
  EXPECT_EQ(t::command_output("pactl get-sink-mute @DEFAULT_SINK@"), "Mute: no");
  // Finishing with the current cancel generation and stopping the stream leaves no capture running
  // after the test.
  f.manager->finish_take("transcribe", f.manager->cancel_generation());
  f.manager->stop_microphone_stream();
}

}  // namespace
}  // namespace korva::feedback

// A recording manager over the simulated audio host (A default, B, monitor M),
// with settings in memory, a scripted output and a fake detector.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/recording_manager.h"
#include "capture/host_backend.h"
#include "fake_vad.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_audio_output.h"

namespace korva::audio::testing {

// Holds the settings for the manager's get and update callbacks; get returns a copy and update
// runs the callback with the lock held.
struct SettingsCell {
  std::mutex mu;
  settings::AppSettings value;
  settings::AppSettings get() {
    std::lock_guard l(mu);
    return value;
  }
  void update(const std::function<void(settings::AppSettings&)>& f) {
    std::lock_guard l(mu);
    f(value);
  }
};

// Members are shared_ptrs so the callbacks from services() hold their own copies and stay usable
// while anything holds them.
struct RecordingFixture {
  std::shared_ptr<platform::sim::SimAudioHost> host = std::make_shared<platform::sim::SimAudioHost>();
  std::shared_ptr<capture::HostCaptureBackend> backend;
  std::shared_ptr<platform::sim::SimAudioOutput> output = std::make_shared<platform::sim::SimAudioOutput>();
  std::shared_ptr<SettingsCell> settings = std::make_shared<SettingsCell>();
  std::shared_ptr<std::mutex> events_mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::string, nlohmann::json>>> events =
      std::make_shared<std::vector<std::pair<std::string, nlohmann::json>>>();
  // Counts calls of build_vad, letting tests check that the detector is built only once across
  // takes.
  std::shared_ptr<int> vads_built = std::make_shared<int>(0);
  std::shared_ptr<AudioRecordingManager> manager;

  // A is the default mono 16 kHz device and B has two channels, both playing a 440 Hz sine at 0.5;
  // M is the silent monitor.
  RecordingFixture() {
    platform::HostInputConfig mono16{1, 16000, platform::HostSampleFormat::F32};
    host->add_device({"a", "Mic A", mono16, true, false, platform::sim::SimSignal::sine(440, 0.5)});
    host->add_device({"b", "Mic B", {2, 16000, platform::HostSampleFormat::F32}, false, false,
                      platform::sim::SimSignal::sine(440, 0.5)});
    host->add_device({"m", "Monitor M", mono16, false, true, platform::sim::SimSignal::silence()});
    host->set_default(std::string("a"));
    backend = std::make_shared<capture::HostCaptureBackend>(host);
  }

  // Builds a fresh RecordingServices on each call, so a test can change fields such as clock or
  // build_vad before passing it to create.
  RecordingServices services() {
    RecordingServices s;
    auto cell = settings;
    s.get_settings = [cell] { return cell->get(); };
    s.update_settings = [cell](const std::function<void(settings::AppSettings&)>& f) { cell->update(f); };
    auto mu = events_mu;
    auto ev = events;
    // Records each emitted event by name and payload under events_mu.
    s.emit_all = [mu, ev](std::string_view name, const nlohmann::json& p) {
      std::lock_guard l(*mu);
      ev->emplace_back(std::string(name), p);
    };
    s.output = output;
    auto built = vads_built;
    // Ignores the chosen backend and returns a FakeVad of 256-sample frames, counting each build.
    s.build_vad = [built](settings::VadBackend) -> std::expected<RecordingVad, AudioError> {
      ++*built;
      return RecordingVad{std::make_unique<FakeVad>(256), 29, 104};
    };
    s.backend = backend;
    return s;
  }

  // Tests that adjust services call AudioRecordingManager::create themselves instead.
  void create() { manager = AudioRecordingManager::create(services()); }

  // Sends `frames` of the device's signal and waits until the delivery thread
  // has handed them on (the stop drains what is left).
  void pump(const std::string& id, std::size_t frames) { host->pump(id, frames, 160); }

  // Feeds a device in real time (10 ms packets) until destroyed, like a live
  // microphone.
  struct LivePump {
    // Declared before thread so it is initialized before the thread first reads it.
    std::atomic<bool> stop{false};
    std::thread thread;
    LivePump(std::shared_ptr<platform::sim::SimAudioHost> host, std::string id)
        : thread([this, host, id] {
            while (!stop) {
              // 160 frames every 10 ms is 16000 frames a second, the devices' rate.
              host->pump(id, 160, 160);
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }) {}
    // Stops the loop and joins, so the thread, which reads this object's stop flag, ends before
    // the object does.
    ~LivePump() {
      stop = true;
      thread.join();
    }
  };
};

}  // namespace korva::audio::testing

// The transcription commands through tools/korva-ipc, over the real engine
// thread, worker processes and the stand-in speech library: one harness is
// driven a call at a time, so that each call sees the effects of the last.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/process.h"
#include "testing/standin_models.h"

namespace korva::transcription {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A running harness: calls go in one at a time, output lines are kept.
class LiveHarness {
 public:
  LiveHarness(const fs::path& data, const fs::path& config, std::map<std::string, std::string> env) {
    SpawnOptions o;
    o.program = KORVA_IPC_BIN;
    o.args = {"--data-dir", data.string(), "--log-stderr"};
    o.set_env = std::move(env);
    o.set_env["XDG_CONFIG_HOME"] = config.string();
    auto child = spawn(o);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    err_reader_ = std::thread([this, fd = child_.take_stderr()] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(err_mu_);
        err_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~LiveHarness() {
    finish();
    if (err_reader_.joinable()) err_reader_.join();
  }

  // Sends one call and waits (up to 30 s) for its answer; the lines that came
  // before the answer (events) are kept in `lines`.
  json call(int id, const std::string& cmd, const json& args = json::object()) {
    std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    write_all(child_.stdin_fd(), line.data(), line.size());
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      while (auto l = next_line()) {
        json j = json::parse(*l, nullptr, false);
        lines.push_back(j);
        if (j.is_object() && j.contains("id") && j["id"] == id) return j;
      }
      if (std::chrono::steady_clock::now() > deadline) return json{{"error", "no answer in 30 s"}};
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
      if (!read_some()) return json{{"error", "the harness ended"}};
    }
  }

  // Ends the input and waits for the harness to exit.
  ExitStatus finish() {
    if (status_) return *status_;
    child_.close_stdin();
    while (read_some()) {
    }
    auto s = child_.wait_for(*real_clock(), 30s);
    if (!s) child_.kill();
    status_ = s.value_or(ExitStatus{});
    return *status_;
  }

  std::string err() {
    std::lock_guard lock(err_mu_);
    return err_;
  }
  // Whether standard error shows `text` within 10 s: the log reaches it on its
  // own pipe, possibly after the answer that followed it.
  bool err_shows(std::string_view text) {
    for (int i = 0; i < 1000; ++i) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The "model-state-changed" event types seen so far.
  std::vector<std::string> model_events() const {
    std::vector<std::string> out;
    for (const json& j : lines)
      if (j.is_object() && j.value("event", "") == "model-state-changed") out.push_back(j["payload"]["event_type"]);
    return out;
  }

  std::vector<json> lines;

 private:
  std::optional<std::string> next_line() {
    auto nl = pending_.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    std::string l = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return l;
  }
  // Reads what is there; false at the end of output.
  bool read_some() {
    pollfd p{child_.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    char buf[4096];
    ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  Child child_;
  std::string pending_;
  std::thread err_reader_;
  std::mutex err_mu_;
  std::string err_;
  std::optional<ExitStatus> status_;
};

class TranscriptionHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korva-transcription-ipc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data() / "models");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  json stored_settings() const {
    std::ifstream in(data() / "settings_store.json");
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    return j.is_object() ? j.value("settings", json::object()) : json::object();
  }

  fs::path dir_;
};

TEST_F(TranscriptionHarness, GpuCrashFallsBackAndANewDeviceChoiceClearsTheMark) {
  // The model crashes its worker when loaded on a GPU, so the engine retries on
  // the CPU and marks the GPU unavailable.
  auto model = transcribe_testing::script_model("hello there", "en");
  transcribe_testing::add_fault(model, {.op = "load", .kind = "crash", .gpu_only = true});
  transcribe_testing::write_model(data() / "models" / "mine.gguf", model);

  LiveHarness h(data(), dir_ / "config", {{"TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592;cpu:Host:0"}});

  json accel = h.call(1, "get_available_accelerators");
  ASSERT_EQ(accel["ok"], true) << accel << h.err();
  EXPECT_EQ(accel["value"]["transcribe"], json::parse(R"(["auto","cpu","gpu"])"));
  ASSERT_EQ(accel["value"]["gpu_devices"].size(), 1u) << accel;
  const json& gpu = accel["value"]["gpu_devices"][0];
  EXPECT_EQ(gpu["name"], "Fake GPU");
  EXPECT_EQ(gpu["total_vram_mb"], 8192);
  std::string key = gpu["id"];
  EXPECT_FALSE(key.empty());

  EXPECT_EQ(h.call(2, "set_active_model", {{"modelId", "mine"}}), (json{{"id", 2}, {"ok", true}, {"value", nullptr}}))
      << h.err();
  EXPECT_EQ(h.model_events(), (std::vector<std::string>{"loading_started", "loading_completed"}));
  EXPECT_TRUE(h.err_shows("Retrying in a CPU-only worker")) << h.err();
  EXPECT_EQ(h.call(3, "get_model_load_status")["value"], json::parse(R"({"is_loaded":true,"current_model":"mine"})"));
  EXPECT_EQ(h.call(4, "get_transcription_model_status")["value"], "mine");
  EXPECT_EQ(h.call(5, "get_language_status", {{"modelId", "mine"}})["ok"], true);

  EXPECT_EQ(h.call(6, "change_transcribe_gpu_device", {{"device", key}})["ok"], true);
  EXPECT_TRUE(h.err_shows("Transcription GPU no longer marked unavailable: the transcribe.cpp GPU device setting changed"))
      << h.err();
  EXPECT_EQ(h.call(7, "change_transcribe_accelerator_setting", {{"accelerator", "GPU"}})["ok"], false);
  EXPECT_EQ(h.call(8, "change_transcribe_accelerator_setting", {{"accelerator", "gpu"}})["ok"], true);

  EXPECT_EQ(h.call(9, "unload_model_manually")["ok"], true);
  EXPECT_EQ(h.call(10, "get_model_load_status")["value"], json::parse(R"({"is_loaded":false,"current_model":null})"));
  EXPECT_EQ(h.model_events().back(), "unloaded");

  ExitStatus status = h.finish();
  EXPECT_TRUE(status.success()) << status.display() << h.err();
  json s = stored_settings();
  EXPECT_EQ(s["transcribe_gpu_device"], key);
  EXPECT_EQ(s["transcribe_accelerator"], "gpu");
  EXPECT_EQ(s["selected_model"], "mine");
}

}  // namespace
}  // namespace korva::transcription

// The headless modes as a user runs them: the real executable in a portable
// folder, its worker started from the stand-in speech library, stand-in models
// in the folder's models directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "read_all.h"
#include "testing/standin_models.h"
#include "testing/tones.h"
#include "audio/tests/wav_fixture.h"
#include "base/tests/support/sanitizer_children.h"

namespace {

namespace fs = std::filesystem;
namespace tt = transcribe_testing;

// Exit status and captured output of one korva run. The status stays -1 when the process did not
// exit normally, for example when it was killed by a signal.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets a fresh temporary folder laid out as a portable install: the executable copied as
// korva, the transcribe library beside it, a portable marker file and Data/models. Children get
// only the environment built here, so HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR all point inside
// this folder.
class HeadlessProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korva-headless-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    exe_ = dir_ / "korva";
    fs::copy_file(KORVA_BIN, exe_);
    fs::copy_file(fs::canonical(TRANSCRIBE_LIB), dir_ / "libtranscribe.so.0");
    std::ofstream(dir_ / "portable") << "korva Portable Mode";
    models_ = dir_ / "Data" / "models";
    fs::create_directories(models_);
    // A runtime folder of its own keeps a windowed start apart from any other korva of this user.
    fs::create_directory(dir_ / "run");
    // The XDG base directory rules require the runtime folder to be owned by the user with mode
    // 0700, which owner_all gives.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    env_ = {{"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "xdg").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"PATH", "/usr/bin:/bin"}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts korva (or `program` with korva's path first) without waiting.
  pid_t start(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {},
              const std::string& program = {}) {
    // Extras given per call override the base environment. Sanitizer variables are added with
    // emplace, so they never replace a value already set.
    std::map<std::string, std::string> env = env_;
    for (const auto& [k, v] : extra) env[k] = v;
    for (const auto& [name, value] : korva::testing::sanitizer_environment()) env.emplace(name, value);
    // With `program` set, it becomes argv[0] and korva's path follows as its first argument, so
    // the loader test runs korva through ld-linux. Otherwise korva itself is argv[0].
    std::vector<std::string> argv_s;
    if (!program.empty()) argv_s.push_back(program);
    argv_s.push_back(exe_.string());
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    // These char pointers point into argv_s and env_s, which must stay alive and unchanged until
    // execve. Both arrays end with the null pointer that execve requires.
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    for (auto& s : env_s) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // The names use runs_ before it is incremented below. The first start writes .out0 and .err0
    // and the second .out1 and .err1, so no run overwrites another's output.
    fs::path out = dir_ / fmt("out"), err = dir_ / fmt("err");
    pid_t pid = ::fork();
    // In the child, stdin reads /dev/null and stdout and stderr go to this run's files. The
    // working directory becomes the temporary folder, so relative paths such as missing.wav
    // resolve there. Exit code 127 means execve itself failed.
    if (pid == 0) {
      int i = ::open("/dev/null", O_RDONLY);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(i, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::chdir(dir_.c_str());
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    // Kept per pid so that wait() reads the files of exactly this process, even when two runs
    // overlap as in RunsBesideAWindowedInstance.
    outputs_[pid] = {out, err};
    ++runs_;
    return pid;
  }

  // Polls every 5 ms instead of blocking, so a hung korva can be killed after 60 s. After the
  // kill, a blocking waitpid reaps it so no zombie stays behind.
  Result wait(pid_t pid) {
    Result r;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        ADD_FAILURE() << "korva did not end within 60 s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Only a normal exit sets the status. A signal death leaves -1, and the sanitizer check below
    // is told which case happened.
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    korva::testing::expect_no_sanitizer_exit(WIFEXITED(wstatus), r.status, "korva");
    r.out = read_all(outputs_[pid].first);
    r.err = read_all(outputs_[pid].second);
    return r;
  }

  Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
    return wait(start(args, extra));
  }

  std::string fmt(const std::string& what) const { return "." + what + std::to_string(runs_); }

  // Processes still running from this folder's executable (workers left behind).
  std::vector<int> leftover_processes() const {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = read_all(entry.path() / "cmdline");
      if (cmdline.rfind(exe_.string() + '\0', 0) == 0) pids.push_back(std::stoi(name));
    }
    return pids;
  }

  // Writes `<id>.gguf` into the models folder as a script model that answers with `text` in
  // English.
  void script_model(const std::string& id, const std::string& text) {
    tt::write_model(models_ / (id + ".gguf"), tt::script_model(text, "en"));
  }

  // One second of a 440 Hz tone at 16 kHz, 16-bit mono.
  std::string speech_wav() {
    // 16000 samples at 16 kHz make 1.00 s, which TranscribesAFileWithAStandInModel expects as
    // audio=1.00s. Amplitude 8000 stays well inside the int16 range.
    std::vector<std::int16_t> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
    }
    fs::path p = dir_ / "speech.wav";
    wav_fixture::write_pcm16(p, samples);
    return p.string();
  }

  fs::path dir_, exe_, models_;
  std::map<std::string, std::string> env_;
  std::map<pid_t, std::pair<fs::path, fs::path>> outputs_;
  int runs_ = 0;
};

// Simulated devices passed through TRANSCRIBE_STANDIN_DEVICES. They are listed after the CPU at
// index 0, so the GPU is index 1 (8589934592 B printed as 8192MB) and the iGPU is index 2
// (2147483648 B printed as 2048MB).
constexpr const char* kDevices = "gpu:Fake GPU:8589934592;igpu:Fake iGPU:2147483648:uuid-7";

TEST_F(HeadlessProcess, ListsTheComputeDevices) {
  Result r = run({"--list-devices", "--json"}, {{"TRANSCRIBE_STANDIN_DEVICES", kDevices}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Splits the output at each '\n'. Text after the last newline is dropped, so a missing final
  // newline would show up as a wrong line count.
  for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "transcribe compute devices:");
  // The CPU's memory depends on the machine, so only the prefix and the final 'B' of the MB unit
  // are checked.
  EXPECT_EQ(lines[1].rfind("  index=0 kind=CPU name=Stand-in CPU vram=", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].back(), 'B');
  EXPECT_EQ(lines[2], "  index=1 kind=GPU name=Fake GPU vram=8192MB");
  EXPECT_EQ(lines[3], "  index=2 kind=IGPU name=Fake iGPU vram=2048MB");
  EXPECT_TRUE(leftover_processes().empty());

  // Only the CPU without simulated devices; the model list is not printed.
  r = run({"--list-devices", "--list-models"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("transcribe compute devices:\n  index=0 kind=CPU name=Stand-in CPU vram=", 0), 0u);
  EXPECT_EQ(r.out.find("Available models"), std::string::npos) << r.out;
}

TEST_F(HeadlessProcess, AWorkerThatCannotStartEndsTheListingWithCode1) {
  // Started through the dynamic loader, the process's own executable is the
  // loader, which cannot serve as a worker.
  pid_t pid = start({"--list-devices"}, {}, "/lib64/ld-linux-x86-64.so.2");
  Result r = wait(pid);
  // A worker failure is an engine failure with code 1: nothing on stdout, and two messages on
  // stderr.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Could not start a transcription worker to list compute devices: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error: compute devices could not be listed (see the log for why)\n"), std::string::npos)
      << r.err;
}

TEST_F(HeadlessProcess, ListsCatalogAndCustomModels) {
  script_model("my-script", "hello");
  Result r = run({"--list-models"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[korva_app_lib::system_languages][INFO] System languages: ["), std::string::npos) << r.err;
  // The check mark is 3 bytes in UTF-8, so an installed row starts with the 7-byte "  ✓  " and any
  // other row with 5 spaces. Either way `rest` begins at the model id.
  ASSERT_EQ(r.out.rfind("Available models (\u2713 = installed):\n", 0), 0u) << r.out;
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_GT(lines.size(), 2u);
  bool custom_seen = false;
  std::size_t name_column = std::string::npos;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool installed = line.rfind("  \u2713  ", 0) == 0;
    ASSERT_TRUE(installed || line.rfind("     ", 0) == 0) << line;
    std::string rest = line.substr(installed ? 7 : 5);
    // The first double space ends the id, and the name starts at the next non-space. Every row
    // must put the name at the same column as the first row, which means the ids are padded to one
    // width.
    std::size_t gap = rest.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    std::size_t column = rest.find_first_not_of(' ', gap);
    if (name_column == std::string::npos) name_column = column;
    EXPECT_EQ(column, name_column) << "names line up: " << line;
    if (rest.rfind("my-script ", 0) == 0) {
      custom_seen = true;
      EXPECT_TRUE(installed) << line;
      EXPECT_EQ(rest.substr(column), "Stand-in script") << line;
    } else {
      EXPECT_FALSE(installed) << line;
    }
  }
  EXPECT_TRUE(custom_seen) << r.out;

  r = run({"--list-models", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // ordered_json keeps the printed key order. So re-dumping with an indent of 2 reproduces the
  // output only if korva printed exactly that layout, and the key lists below are compared in
  // order.
  auto list = nlohmann::ordered_json::parse(r.out);
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.dump(2) + "\n", r.out);
  // One JSON entry for each text row (the rows minus the heading line).
  EXPECT_EQ(list.size(), lines.size() - 1);
  const std::vector<std::string> keys = {"id", "name", "description", "filename", "source", "size_mb",
                                         "is_downloaded", "is_downloading", "partial_size", "accuracy_score",
                                         "speed_score", "supports_translation", "is_recommended",
                                         "supported_languages", "supports_language_selection", "is_custom",
                                         "supports_streaming", "supports_language_detection"};
  bool custom_json = false;
  for (const auto& m : list) {
    std::vector<std::string> got;
    for (auto it = m.begin(); it != m.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
    if (m["id"] == "my-script") {
      custom_json = true;
      EXPECT_EQ(m["source"], "Local");
      EXPECT_EQ(m["is_custom"], true);
      EXPECT_EQ(m["is_downloaded"], true);
      EXPECT_EQ(m["filename"], "my-script.gguf");
    }
  }
  EXPECT_TRUE(custom_json);
}

TEST_F(HeadlessProcess, RefusesBadInput) {
  std::string wav = speech_wav();
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {wav_fixture::bytes({44100, 2, 16, 1, ""}, std::string(400, '\1')),
       "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int\n"},
      {wav_fixture::bytes({16000, 1, 32, 3, ""}, std::string(400, '\0')),
       "error: expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 32-bit Float\n"},
  };
  script_model("scripted", "hello");
  for (const auto& c : cases) {
    wav_fixture::write(dir_ / "bad.wav", c.content);
    Result r = run({"--transcribe-file", (dir_ / "bad.wav").string(), "--model", "scripted"});
    // Bad input ends with code 2 and nothing on stdout.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  Result r = run({"-f", "missing.wav", "--model", "scripted"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("error: cannot open missing.wav: No such file or directory (os error 2)\n"), std::string::npos)
      << r.err;

  // There is no --model, and the fresh data folder has no model chosen, so this is bad input as
  // well.
  r = run({"--transcribe-file", wav});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("error: no model selected (pass --model or pick one in the app)\n"), std::string::npos) << r.err;
  EXPECT_TRUE(leftover_processes().empty());
}

TEST_F(HeadlessProcess, TranscribesAFileWithAStandInModel) {
  script_model("scripted", "Hello from the script engine.");
  std::string wav = speech_wav();
  Result r = run({"--transcribe-file", wav, "--model", "scripted"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.out;
  std::string first = r.out.substr(0, nl);
  // device=settings appears when no --device-index is given. The line ends with the x of the
  // real-time factor.
  EXPECT_EQ(first.rfind("model=scripted device=settings backend=CPU audio=1.00s load=", 0), 0u) << first;
  EXPECT_NE(first.find("ms best="), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 1), "x");
  EXPECT_EQ(r.out.substr(nl + 1), "text: Hello from the script engine.\n");
  EXPECT_TRUE(leftover_processes().empty());
}

TEST_F(HeadlessProcess, JsonRepeatAndDeviceIndex) {
  script_model("scripted", "Hello again.");
  std::string wav = speech_wav();
  // Index 1 is the first simulated device, the GPU, so the bound backend is Vulkan.
  Result r = run({"-f", wav, "--model", "scripted", "--json", "--repeat", "3", "--device-index", "1"},
                 {{"TRANSCRIBE_STANDIN_DEVICES", kDevices}});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  auto o = nlohmann::json::parse(r.out);
  // nlohmann::json keeps its keys sorted, so this equality shows the output is one compact line
  // with keys in alphabetical order.
  EXPECT_EQ(o.dump() + "\n", r.out) << "compact, keys in alphabetical order";
  EXPECT_EQ(o["model"], "scripted");
  EXPECT_EQ(o["requested_device"], "index 1");
  EXPECT_EQ(o["bound_backend"], "Vulkan");
  EXPECT_EQ(o["audio_secs"], 1.0);
  EXPECT_EQ(o["text"], "Hello again.");
  ASSERT_EQ(o["transcribe_ms"].size(), 3u);
  auto runs = o["transcribe_ms"].get<std::vector<std::uint64_t>>();
  // best_ms is the smallest of the three measured runs.
  EXPECT_EQ(o["best_ms"], *std::min_element(runs.begin(), runs.end()));
  EXPECT_TRUE(leftover_processes().empty());

  // No device has index 7, so loading fails: code 1 and nothing on stdout.
  r = run({"-f", wav, "--model", "scripted", "--device-index", "7"}, {{"TRANSCRIBE_STANDIN_DEVICES", kDevices}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("error: load_model('scripted') failed: "), std::string::npos) << r.err;
  EXPECT_TRUE(leftover_processes().empty());
}

TEST_F(HeadlessProcess, OneWorkerPerRunAndNoneForTheModelList) {
  script_model("scripted", "Counted.");
  const std::string wav = speech_wav();
  struct Case {
    std::vector<std::string> args;
    std::size_t workers;
  } cases[] = {
      {{"--list-models"}, 0},
      {{"--list-models", "--json"}, 0},
      {{"--list-devices"}, 1},
      {{"-f", wav, "--model", "scripted"}, 1},
      {{"--list-devices", "-f", wav, "--model", "scripted", "--repeat", "2"}, 1},
      {{"-f", "missing.wav", "--model", "scripted"}, 1},  // the device report's, stopped at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // At debug level each worker start logs a line to stderr. Counting those lines counts workers.
    // Model listings alone must start none.
    Result r = run(c.args, {{"KORVA_LOG", "debug"}});
    EXPECT_NE(r.status, -1);
    std::size_t started = 0;
    // Moving `at` one past each match keeps the same line from being counted twice.
    for (std::size_t at = 0; (at = r.err.find("Started transcription worker (pid ", at)) != std::string::npos; ++at)
      ++started;
    EXPECT_EQ(started, c.workers) << r.err;
    EXPECT_TRUE(leftover_processes().empty());
  }
}

TEST_F(HeadlessProcess, RunsBesideAWindowedInstance) {
  script_model("scripted", "Side by side.");
  std::string wav = speech_wav();
  // Not waited for: the hidden windowed instance keeps running in the same data and runtime
  // folders while the headless run goes on.
  pid_t windowed = start({"--start-hidden"});
  Result r = run({"-f", wav, "--model", "scripted"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("text: Side by side.\n"), std::string::npos) << r.out;
  ::kill(windowed, SIGTERM);
  wait(windowed);
}

TEST_F(HeadlessProcess, ALongFileIsCutAtItsPausesForAModelThatNeedsIt) {
  // The voice-activity model comes from the resources beside the executable.
  fs::copy(fs::path(KORVA_BIN).parent_path() / "resources", dir_ / "resources",
           fs::copy_options::recursive);
  // A tones model that takes at most 45 s of audio at once and has no long
  // form of its own: the whole file would be refused.
  const std::vector<std::string> vocab = {"alpha", "bravo", "charlie", "delta", "echo"};
  auto model = tt::tones_model(vocab);
  // With long form off and at most 45000 ms per call, the 90 s file must be cut into pieces at its
  // silences before the model can take it.
  model.set("standin.supports.long_form", korva::gguf_write::Value::boolean(false));
  model.set("standin.max_audio_ms", korva::gguf_write::Value::i32(45000));
  model.set("standin.caps.streaming", korva::gguf_write::Value::boolean(false));
  tt::write_model(models_ / "tones.gguf", model);

  // 90 s: groups of five words, each followed by 2.5 s of silence.
  tt::ToneWriter w(vocab);
  std::string want;
  // Group g is the vocabulary rotated to start at vocab[g % 5]. For example, group 1 is bravo
  // charlie delta echo alpha. Each group is followed by 2.5 s of silence, and the 29 groups must
  // come to more than 90 s, that is 1,440,000 samples at 16 kHz.
  for (int g = 0; g < 29; ++g) {
    std::vector<std::string> group = {vocab[g % 5], vocab[(g + 1) % 5], vocab[(g + 2) % 5], vocab[(g + 3) % 5],
                                      vocab[(g + 4) % 5]};
    w.words(group).silence(2500);
    for (const auto& word : group) want += (want.empty() ? "" : " ") + word;
  }
  ASSERT_GT(w.samples().size(), 90u * 16000);
  std::vector<std::int16_t> pcm;
  // Float samples in [-1, 1] are scaled by 32767 and rounded to 16-bit PCM.
  for (float f : w.samples()) pcm.push_back(static_cast<std::int16_t>(std::lround(f * 32767.0f)));
  const fs::path wav = dir_ / "long.wav";
  wav_fixture::write_pcm16(wav, pcm);

  Result r = run({"--transcribe-file", wav.string(), "--model", "tones"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.out;
  // Every word is heard: no piece was cut inside a word or refused for its length.
  std::string text = r.out.substr(nl + 1);
  std::string plain;
  // Dots and commas are dropped and letters are lowered, so only the words and their order are
  // compared.
  for (char c : text)
    if (c != '.' && c != ',') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(plain, "text: " + want + "\n") << r.out << r.err;
  EXPECT_TRUE(leftover_processes().empty());
}

}  // namespace

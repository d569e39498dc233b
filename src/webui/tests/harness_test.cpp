// Whole-process: korva-ipc serves the pages from the executable's table and
// routes the pages' shell service calls through the authority, with the label
// each line gives as the calling window.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/process.h"
#include "harness_run.h"
#include "webui/front_end.h"

namespace korva::webui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A running harness driven one line at a time: each line waits for its
// answer, so calls that answer from the task pool cannot overtake the next.
class LiveIpc {
 public:
  // Starts the harness program with the test's data folder and with XDG_CONFIG_HOME set to the
  // test's config folder. Stderr is not piped, so only stdout is read back. A failed spawn throws,
  // which fails the test.
  LiveIpc(const fs::path& data, const fs::path& config) {
    SpawnOptions o;
    o.program = KORVA_IPC_HARNESS;
    o.args = {"--data-dir", data.string()};
    o.set_env["XDG_CONFIG_HOME"] = config.string();
    o.pipe_stderr = false;
    auto child = spawn(o);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
  }
  // Destruction goes through finish, so a test that stops early still closes stdin and waits for
  // the child.
  ~LiveIpc() { finish(); }

  // Stamps the line with the next id, writes it, then reads stdout until an answer carrying that
  // id appears. Lines with another id, or that are not JSON objects, are thrown away. Lines
  // already buffered are searched before each poll, since an earlier read may hold the answer. It
  // gives up after 30 seconds or when stdout ends, and returns an object with error "no answer"
  // and no ok key.
  json send(json line) {
    int id = next_id_++;
    line["id"] = id;
    std::string text = line.dump() + "\n";
    write_all(child_.stdin_fd(), text.data(), text.size());
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        // With exceptions off, a broken line parses to a discarded value instead of throwing, and
        // is_object rejects it.
        json j = json::parse(pending_.substr(0, nl), nullptr, false);
        pending_.erase(0, nl + 1);
        if (j.is_object() && j.value("id", json()) == id) return j;
      }
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      // Polling for at most 100 ms lets the deadline be checked again while the child is silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
      // End of output or a read error ends the wait at once.
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return json{{"error", "no answer"}};
  }

  // The first call closes stdin so the harness reaches the end of its input, then waits up to 30
  // seconds. On timeout the child is killed and a default ExitStatus is kept. Later calls,
  // including the one from the destructor, return the stored status.
  ExitStatus finish() {
    if (status_) return *status_;
    child_.close_stdin();
    auto s = child_.wait_for(*real_clock(), 30s);
    if (!s) child_.kill();
    status_ = s.value_or(ExitStatus{});
    return *status_;
  }

 private:
  Child child_;
  std::string pending_;
  int next_id_ = 1;
  std::optional<ExitStatus> status_;
};

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test's name, so tests do not share files; any
    // leftover from an earlier run with the same name is removed first.
    dir_ = fs::temp_directory_path() / ("korva-webui-harness-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "recordings");
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Numbers the lines, runs the harness over them and gives each answer by number.
  std::map<int, json> run(std::vector<json> lines) {
    std::string input;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Each id is the line's index, so answers are looked up by position; the harness runs over
      // the whole input at once, unlike LiveIpc.
      lines[i]["id"] = static_cast<int>(i);
      input += lines[i].dump() + "\n";
    }
    auto r = ipc::testing::run_harness(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config", input);
    status_ = r.status;
    std::map<int, json> answers;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
      // Every stdout line must be JSON or parse throws; only lines with an integer id become
      // answers.
      json j = json::parse(line);
      if (j.contains("id") && j["id"].is_number_integer()) answers[j["id"].get<int>()] = j;
    }
    return answers;
  }

  // Builds a shell call naming the command, the calling window's label and its arguments.
  static json call(std::string cmd, std::string window, json args = json::object()) {
    return {{"cmd", std::move(cmd)}, {"window", std::move(window)}, {"args", std::move(args)}};
  }

  fs::path dir_;
  ExitStatus status_;
};

// Bodies come back base64-encoded under value.body, and the decoded result is dereferenced without
// a check.
std::string body_of(const json& answer) { return *base64::decode(answer["value"]["body"].get<std::string>()); }

TEST_F(Harness, ServesTheEntryPagesAndTheirAssetsFromTheTable) {
  // The names of this build's script and style sheet, from the main page.
  std::string index = *TableAssets(front_end_table()).get("/index.html");
  std::smatch script, sheet;
  ASSERT_TRUE(std::regex_search(index, script, std::regex("src=\"(/assets/[^\"]+\\.js)\"")));
  ASSERT_TRUE(std::regex_search(index, sheet, std::regex("href=\"(/assets/[^\"]+\\.css)\"")));

  // In order: the root, the empty path, a folder with its own index page, an unknown route, the
  // script with a query, the sheet, and a full korva address.
  auto a = run({{{"serve", "/"}},
                {{"serve", ""}},
                {{"serve", "/src/overlay"}},
                {{"serve", "/history"}},
                {{"serve", script[1].str() + "?v=1"}},
                {{"serve", sheet[1].str()}},
                {{"serve", "korva://localhost/src/korva/picker/index.html"}}});
  ASSERT_EQ(a.size(), 7u);
  for (auto& [id, answer] : a) ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
  const json& root = a[0]["value"];
  EXPECT_EQ(root["status"], 200);
  EXPECT_EQ(root["headers"]["Content-Type"], "text/html");
  std::string csp = root["headers"]["Content-Security-Policy"];
  for (std::string_view d : {"script-src 'self';", "object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'"})
    EXPECT_NE(csp.find(d), std::string::npos) << d;
  EXPECT_EQ(body_of(a[0]), index);
  EXPECT_EQ(body_of(a[1]), index);
  EXPECT_NE(body_of(a[2]).find("<title>Recording Overlay</title>"), std::string::npos);
  // An unknown route like /history gets the main page instead of an error.
  EXPECT_EQ(body_of(a[3]), index);
  EXPECT_EQ(a[4]["value"]["headers"]["Content-Type"], "text/javascript");
  // Only pages carry a policy; the script is served without one.
  EXPECT_FALSE(a[4]["value"]["headers"].contains("Content-Security-Policy"));
  EXPECT_EQ(a[5]["value"]["headers"]["Content-Type"], "text/css");
  // The small windows' policies admit their inline style by its hash.
  std::string picker_csp = a[6]["value"]["headers"]["Content-Security-Policy"];
  EXPECT_NE(picker_csp.find("style-src 'self' 'sha256-"), std::string::npos) << picker_csp;
}

TEST_F(Harness, ServesRecordingsThroughTheAssetProtocolAndNothingElse) {
  std::ofstream(dir_ / "data" / "recordings" / "take.wav") << "RIFF";
  std::string inside = "asset://localhost/" + (dir_ / "data" / "recordings" / "take.wav").string();
  // A file in the data folder but outside recordings, which must get 403.
  std::string outside = "asset://localhost/" + (dir_ / "data" / "settings_store.json").string();
  auto a = run({{{"serve", inside}, {"protocol", "asset"}},
                {{"serve", outside}, {"protocol", "asset"}},
                {{"serve", "/"}, {"protocol", "ftp"}}});
  EXPECT_EQ(a[0]["value"]["status"], 200);
  EXPECT_EQ(a[0]["value"]["headers"]["Content-Type"], "audio/wav");
  EXPECT_EQ(body_of(a[0]), "RIFF");
  EXPECT_EQ(a[1]["value"]["status"], 403);
  // An unknown protocol yields an error answer, not an HTTP status.
  EXPECT_FALSE(a[2]["ok"].get<bool>());
}

TEST_F(Harness, ShellServiceCallsAreCheckedAgainstTheCallingWindow) {
  const std::vector<std::string> windows = {"main", "recording_overlay", "korva_popup", "korva_picker", "other"};
  struct Case {
    std::string cmd;
    json args;
    std::set<std::string> allowed;  // windows that pass the authority
  };
  // Each case lists exactly the windows whose permissions admit the command. "other" is in no
  // list, and window|set_size is admitted nowhere.
  const std::vector<Case> cases = {
      {"plugin:os|locale", json::object(), {"korva_popup", "korva_picker"}},
      {"plugin:fs|read_file", {{"path", "/etc/hostname"}}, {"main", "recording_overlay"}},
      {"plugin:dialog|open", json::object(), {"main", "recording_overlay"}},
      {"plugin:autostart|enable", json::object(), {"main"}},
      {"plugin:window|set_size", {{"width", 1}, {"height", 1}}, {}},
      {"plugin:app|version", json::object(), {"main", "recording_overlay", "korva_popup", "korva_picker"}},
  };
  LiveIpc ipc(dir_ / "data", dir_ / "config");
  // Queues two dialog answers, one path and then none. Windows are tried in list order, so main's
  // open gets the path and recording_overlay's gets null.
  ASSERT_EQ(ipc.send({{"sim", "dialog"}, {"args", {{"answers", {json::array({"/home/u/a.wav"}), json::array()}}}}})["ok"],
            true);
  std::map<std::pair<std::string, std::string>, json> answers;
  for (const Case& c : cases) {
    for (const std::string& w : windows) {
      json answer = ipc.send(call(c.cmd, w, c.args));
      answers[{c.cmd, w}] = answer;
      std::string not_allowed = fmt::format("`{}` is not allowed in window `{}`", c.cmd, w);
      if (c.allowed.contains(w)) {
        // An admitted call may still fail for another reason, so only the refusal message is ruled
        // out.
        EXPECT_NE(answer.value("error", json()), not_allowed) << c.cmd << " from " << w;
      } else {
        EXPECT_EQ(answer["ok"], false) << c.cmd << " from " << w;
        EXPECT_EQ(answer["error"], not_allowed) << c.cmd << " from " << w;
      }
    }
  }
  // What passed: the version, the locale (the stand-in system tells none),
  // the two dialogs, and the services this build does not serve yet.
  auto at = [&](const std::string& cmd, const std::string& window) { return answers[std::pair(cmd, window)]; };
  EXPECT_EQ(at("plugin:app|version", "korva_picker")["value"], "0.11.1");
  EXPECT_EQ(at("plugin:os|locale", "korva_popup")["ok"], true);
  EXPECT_EQ(at("plugin:os|locale", "korva_popup")["value"], nullptr);
  EXPECT_EQ(at("plugin:dialog|open", "main")["value"], "/home/u/a.wav");
  EXPECT_EQ(at("plugin:dialog|open", "recording_overlay")["value"], nullptr);
  // Passing the authority does not make the service exist: autostart answers with its own error.
  EXPECT_EQ(at("plugin:autostart|enable", "main")["error"], "`plugin:autostart|enable` is not available");
  // The refused dialogs never showed: two were shown, both file choosers.
  json shown = ipc.send({{"sim", "dialog"}})["value"];
  ASSERT_EQ(shown.size(), 2u) << shown;
  EXPECT_EQ(shown[0]["kind"], "open");
  // Closing stdin after the last line must end the harness with status 0.
  EXPECT_EQ(ipc.finish().code, 0);
}

TEST_F(Harness, AnyWindowCallsProgramCommandsButOnlyScopedUrlsOpen) {
  LiveIpc ipc(dir_ / "data", dir_ / "config");
  // Program commands like get_app_settings are not checked per window: even the unknown label gets
  // the same settings as korva_popup.
  json other = ipc.send(call("get_app_settings", "other"));
  json popup = ipc.send(call("get_app_settings", "korva_popup"));
  EXPECT_EQ(other["ok"], true) << other;
  EXPECT_EQ(other["value"], popup["value"]);
  EXPECT_TRUE(other["value"]["app_language"].is_string());
  // Plugin commands are checked per window, so "other" is refused even the version.
  EXPECT_EQ(ipc.send(call("plugin:app|version", "other"))["error"],
            "`plugin:app|version` is not allowed in window `other`");
  EXPECT_EQ(ipc.send(call("plugin:opener|open_url", "main", {{"url", "file:///x"}}))["error"],
            "not allowed to open url file:///x");
  EXPECT_EQ(ipc.send(call("plugin:opener|open_url", "main", {{"url", "https://example.org/"}}))["ok"], true);
  // A command with an extra "|" part is rejected as malformed before any permission check.
  EXPECT_EQ(ipc.send(call("plugin:os|locale|x", "korva_popup"))["error"], "malformed plugin command `plugin:os|locale|x`");
  // Only the allowed address reached the desktop's opener.
  EXPECT_EQ(ipc.send({{"sim", "opener"}})["value"],
            json::parse(R"([{"action":"open_url","target":"https://example.org/"}])"));
  // process|exit answers ok and then ends the harness with the given code, which finish returns.
  EXPECT_EQ(ipc.send(call("plugin:process|exit", "main", {{"code", 3}}))["ok"], true);
  ExitStatus status = ipc.finish();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 3) << "a page ended the run with its status";
}

}  // namespace
}  // namespace korva::webui

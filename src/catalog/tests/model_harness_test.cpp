// The model commands through the IPC harness, as a page reaches them, over the
// harness's model manager (which has no speech engine).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Runs the harness binary as a child process fed a file of requests, the way a page would send
// them, and reads its output file back.
TEST(ModelHarness, CommandsAreOnTheIpcSurface) {
  // The process id in the directory name keeps concurrent test runs from sharing input and output
  // files.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("korva-model-ipc-{}", ::getpid());
  std::filesystem::create_directories(dir);
  // Each request is one JSON line with its own id; answers come back one per line and are keyed by
  // id, so their order does not matter.
  std::ofstream(dir / "in.txt") << R"({"id":1,"cmd":"get_model_info"})" "\n"
                                << R"({"id":2,"cmd":"set_active_model","args":{"modelId":"whisper-small"}})" "\n";
  std::string command = fmt::format("'{}' --data-dir '{}' --platform sim < '{}' > '{}'", KORVA_IPC_HARNESS,
                                    (dir / "data").string(), (dir / "in.txt").string(),
                                    (dir / "out.txt").string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream out(dir / "out.txt");
  std::map<int, nlohmann::json> answers;
  for (std::string line; std::getline(out, line);) {
    auto j = nlohmann::json::parse(line);
    answers[j["id"].get<int>()] = j;
  }
  // The directory is removed before the assertions so that a failing comparison does not leave it
  // behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(answers.size(), 2u);
  // Without args, get_model_info fails on the missing modelId; the manager refuses to activate an
  // id it does not know.
  EXPECT_EQ(answers[1]["error"],
            "invalid args `modelId` for command `get_model_info`: command get_model_info missing required key modelId");
  EXPECT_EQ(answers[2]["error"], "Model not found: whisper-small");
}

}  // namespace

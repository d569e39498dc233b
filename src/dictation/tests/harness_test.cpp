// The coordinator inside tools/korva-ipc, which starts it as a run with
// windows does: its thread ends with the harness, once the last sender goes.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "harness_run.h"

namespace korva::dictation {
namespace {

namespace fs = std::filesystem;

TEST(CoordinatorHarness, TheThreadExitsWhenTheHarnessShutsDown) {
  fs::path dir = fs::temp_directory_path() / ("korva-dictation-ipc-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  auto run = ipc::testing::run_harness(KORVA_IPC_HARNESS, dir / "data", dir / "config",
                                       "{\"id\":1,\"cmd\":\"is_recording\",\"args\":{}}\n");
  fs::remove_all(dir);
  EXPECT_TRUE(run.status.success()) << run.status.display() << "\n" << run.err;
  EXPECT_EQ(run.out, "{\"id\":1,\"ok\":true,\"value\":false}\n");
  EXPECT_NE(run.err.find("DEBUG korva_app_lib::transcription_coordinator: Transcription coordinator exited\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace korva::dictation

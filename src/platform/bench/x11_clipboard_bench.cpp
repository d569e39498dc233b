// The clipboard kept across an action on X11: a snapshot of every CLIPBOARD
// target and its restore (owning the selection and serving the saved
// targets), for an 8 MiB image/png, against the same round trip by xclip
// (xclip -o of the picture into a file, then xclip -i of it). The goal is at
// most twice xclip's time. It needs the display :99 of scripts/ci-services.
//
//   build/dev/src/platform/platform_x11_clipboard_bench
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_desktop.h"

namespace {

using namespace korva;

constexpr const char* kDisplay = ":99";
constexpr std::size_t kPictureBytes = std::size_t{8} * 1024 * 1024;

std::filesystem::path scratch(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("korva-clip-bench-") + std::to_string(::getpid()) + name);
}

// 8 MiB of noise named image/png, owned by an xclip keeper.
bool offer_picture(const std::filesystem::path& file) {
  std::vector<char> bytes(kPictureBytes);
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<char>(random());
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string cmd = std::string("DISPLAY=") + kDisplay + " xclip -selection clipboard -t image/png -i " + file.string();
  return std::system(cmd.c_str()) == 0;
}

bool usable(benchmark::State& state) {
  if (auto display = platform::linux_impl::x11::check_x11_display(kDisplay); !display) {
    state.SkipWithError(("no display :99: " + display.error()).c_str());
    return false;
  }
  return true;
}

void BM_XclipOutAndInOf8MiBPng(benchmark::State& state) {
  if (!usable(state)) return;
  const auto source = scratch("-source.png");
  const auto copy = scratch("-copy.png");
  if (!offer_picture(source)) return state.SkipWithError("xclip could not take the clipboard");
  const std::string out = std::string("DISPLAY=") + kDisplay + " xclip -selection clipboard -t image/png -o > " + copy.string();
  const std::string in = std::string("DISPLAY=") + kDisplay + " xclip -selection clipboard -t image/png -i " + copy.string();
  for (auto _ : state) {
    if (std::system(out.c_str()) != 0 || std::system(in.c_str()) != 0) return state.SkipWithError("xclip failed");
  }
  if (std::filesystem::file_size(copy) != kPictureBytes) state.SkipWithError("xclip's copy has the wrong size");
  std::filesystem::remove(source);
  std::filesystem::remove(copy);
}

void BM_SnapshotAndRestoreOf8MiBPng(benchmark::State& state) {
  if (!usable(state)) return;
  const auto source = scratch("-source.png");
  if (!offer_picture(source)) return state.SkipWithError("xclip could not take the clipboard");
  platform::linux_impl::x11::X11Clipboard clipboard(kDisplay);
  for (auto _ : state) {
    auto snapshot = clipboard.snapshot(std::size_t{64} * 1024 * 1024);
    if (!snapshot) return state.SkipWithError(snapshot.error().c_str());
    bool picture = false;
    for (const auto& f : snapshot->formats) picture = picture || (f.name == "image/png" && f.data.size() == kPictureBytes);
    if (!picture) return state.SkipWithError("the snapshot holds no 8 MiB image/png");
    if (auto restored = clipboard.restore(*snapshot); !restored) return state.SkipWithError(restored.error().c_str());
  }
  std::filesystem::remove(source);
}

}  // namespace

BENCHMARK(BM_XclipOutAndInOf8MiBPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_SnapshotAndRestoreOf8MiBPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_MAIN();

// tone-write: synthesises the feedback sounds of the built-in themes into a
// folder, as 16-bit PCM mono WAV files at 44100 Hz:
//
//   tone-write DIR   ->  DIR/marimba_start.wav DIR/marimba_stop.wav
//                        DIR/pop_start.wav     DIR/pop_stop.wav
//
// Start sounds rise and stop sounds fall. Marimba: two struck bar notes (a
// fundamental with the bar's fourth-harmonic overtone, decaying fast). Pop: one
// short sine whose pitch glides. Every sound peaks at half of full scale and
// fades to silence in its last milliseconds, so that its length is its file's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPeak = 0.5;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::size_t samples_for(double seconds) { return static_cast<std::size_t>(std::lround(seconds * kRate)); }

// A struck bar: 2 ms attack, exponential decay, 8 ms fade at the end.
void add_bar_note(std::vector<double>& out, std::size_t at, double frequency, double seconds) {
  const std::size_t n = samples_for(seconds);
  if (out.size() < at + n) out.resize(at + n, 0.0);
  const std::size_t attack = samples_for(0.002);
  const std::size_t fade = samples_for(0.008);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double env = std::exp(-t / 0.07);
    if (i < attack) env *= static_cast<double>(i) / static_cast<double>(attack);
    if (i + fade > n) env *= static_cast<double>(n - i) / static_cast<double>(fade);
    const double overtone = 0.25 * std::sin(kTwoPi * 4.0 * frequency * t) * std::exp(-t / 0.02);
    const double tone = std::sin(kTwoPi * frequency * t) + overtone;
    out[at + i] += env * tone;
  }
}

std::vector<double> marimba(double first, double second) {
  std::vector<double> out;
  add_bar_note(out, 0, first, 0.16);
  add_bar_note(out, samples_for(0.11), second, 0.22);
  return out;
}

// A pop: a sine gliding from `from` to `to` Hz, 3 ms attack, 12 ms fade.
std::vector<double> pop(double from, double to, double seconds) {
  const std::size_t n = samples_for(seconds);
  const std::size_t attack = samples_for(0.003);
  const std::size_t fade = samples_for(0.012);
  std::vector<double> out(n);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(n);
    const double frequency = from * std::pow(to / from, std::min(1.0, x * 1.5));
    phase += kTwoPi * frequency / kRate;
    double env = 1.0 - 0.6 * x;
    if (i < attack) env *= static_cast<double>(i) / static_cast<double>(attack);
    if (i + fade > n) env *= static_cast<double>(n - i) / static_cast<double>(fade);
    out[i] = env * std::sin(phase);
  }
  return out;
}

void put_u32(std::ofstream& f, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) f.put(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void put_u16(std::ofstream& f, std::uint16_t v) {
  f.put(static_cast<char>(v & 0xFF));
  f.put(static_cast<char>(v >> 8));
}

// Scales the sound to the peak and writes it.
bool write_wav(const std::filesystem::path& path, const std::vector<double>& sound) {
  double max = 0.0;
  for (double x : sound) max = std::max(max, std::fabs(x));
  const double gain = max > 0.0 ? kPeak / max : 0.0;
  const auto data_bytes = static_cast<std::uint32_t>(sound.size() * 2);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write("RIFF", 4);
  put_u32(f, 36 + data_bytes);
  f.write("WAVEfmt ", 8);
  put_u32(f, 16);
  put_u16(f, 1);  // PCM
  put_u16(f, 1);  // mono
  put_u32(f, kRate);
  put_u32(f, kRate * 2);
  put_u16(f, 2);
  put_u16(f, 16);
  f.write("data", 4);
  put_u32(f, data_bytes);
  for (double x : sound) {
    const long v = std::lround(std::clamp(x * gain, -1.0, 1.0) * 32767.0);
    put_u16(f, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tone-write DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const struct {
    const char* name;
    std::vector<double> sound;
  } sounds[] = {
      {"marimba_start.wav", marimba(523.25, 783.99)},
      {"marimba_stop.wav", marimba(783.99, 523.25)},
      {"pop_start.wav", pop(420.0, 980.0, 0.09)},
      {"pop_stop.wav", pop(980.0, 420.0, 0.09)},
  };
  for (const auto& s : sounds) {
    if (!write_wav(dir / s.name, s.sound)) {
      std::fprintf(stderr, "tone-write: cannot write %s\n", (dir / s.name).c_str());
      return 1;
    }
  }
  return 0;
}

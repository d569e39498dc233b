// Writes small WAV files for the tests: any rate, channel count, bit depth and
// encoding, with an optional extra chunk before the data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wav_fixture {

struct Format {
  std::uint32_t rate = 16000;
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint16_t tag = 1;  // 1 PCM, 3 float
  std::string extra_chunk;  // e.g. "LIST" written with 3 bytes of payload (padded)
};

inline void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The file's bytes; `data` is the raw sample data.
inline std::string bytes(const Format& f, const std::string& data) {
  std::string body = "WAVE";
  body += "fmt ";
  put32(body, 16);
  put16(body, f.tag);
  put16(body, f.channels);
  put32(body, f.rate);
  put32(body, f.rate * f.channels * f.bits / 8);
  put16(body, static_cast<std::uint16_t>(f.channels * f.bits / 8));
  put16(body, f.bits);
  if (!f.extra_chunk.empty()) {
    body += f.extra_chunk;
    put32(body, 3);
    body += std::string("abc") + '\0';
  }
  body += "data";
  put32(body, static_cast<std::uint32_t>(data.size()));
  body += data;
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

inline std::string i16_data(const std::vector<std::int16_t>& samples) {
  std::string d;
  for (auto s : samples) put16(d, static_cast<std::uint16_t>(s));
  return d;
}

inline void write(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// 16 kHz mono 16-bit PCM with these samples.
inline void write_pcm16(const std::filesystem::path& p, const std::vector<std::int16_t>& samples) {
  write(p, bytes(Format{}, i16_data(samples)));
}

}  // namespace wav_fixture

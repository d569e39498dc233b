// Reads a whole file for the tests ("" when it cannot be read).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

inline std::string read_all(const std::filesystem::path& p) {
  std::string text;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

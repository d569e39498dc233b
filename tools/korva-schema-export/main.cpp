// korva-schema-export: writes the pages' bindings, made from the described
// command surface, or checks a committed copy against them:
//
//   korva-schema-export DIR          write schema.json, types.ts, commands.ts,
//                                    events.ts and index.ts into DIR
//   korva-schema-export --check DIR  compare DIR's copy with the bindings the
//                                    surface gives now; name what differs
//
// Exits 1 when the surface cannot be exported (two named types of one name, a
// type referred to but not defined) or the committed copy differs; 2 on a usage
// or file error.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "surface/bindings.h"
#include "surface/command_metadata.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes only what changed (through a temporary file and a rename), so the
// files' times move only with their contents.
bool write_files(const fs::path& dir, const std::vector<korva::surface::BindingFile>& files) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    fmt::print(stderr, "korva-schema-export: cannot create {}: {}\n", dir.string(), ec.message());
    return false;
  }
  for (const auto& f : files) {
    fs::path target = dir / f.name;
    if (read_file(target) == f.text) continue;
    fs::path temporary = target;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << f.text;
      if (!out.flush()) {
        fmt::print(stderr, "korva-schema-export: cannot write {}\n", temporary.string());
        return false;
      }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
      fmt::print(stderr, "korva-schema-export: cannot write {}: {}\n", target.string(), ec.message());
      return false;
    }
  }
  return true;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool check = !args.empty() && args[0] == "--check";
  if (check) args.erase(args.begin());
  if (args.size() != 1) {
    fmt::print(stderr, "usage: korva-schema-export [--check] DIR\n");
    return 2;
  }
  fs::path dir = args[0];

  korva::surface::Surface surface = korva::surface::describe_surface();
  auto files = korva::surface::render_bindings(surface.commands, surface.events, surface.types);
  if (!files) {
    fmt::print(stderr, "korva-schema-export: cannot export the surface: {}\n", files.error());
    return 1;
  }
  if (!check) return write_files(dir, *files) ? 0 : 2;

  std::vector<korva::surface::BindingFile> committed;
  for (const auto& f : *files) {
    if (auto text = read_file(dir / f.name)) committed.push_back({f.name, std::move(*text)});
  }
  auto differences = korva::surface::describe_differences(*files, committed);
  if (differences.empty()) return 0;
  fmt::print(stderr, "The bindings in {} do not match the command surface:\n", dir.string());
  for (const auto& d : differences) fmt::print(stderr, "  {}\n", d);
  fmt::print(stderr, "Make them again: cmake --build build/dev --target update_bindings\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "korva-schema-export: {}\n", e.what());
  } catch (...) {
    fmt::print(stderr, "korva-schema-export: unknown failure\n");
  }
  return 2;
}

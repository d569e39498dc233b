// korva-pack-assets: packs a built front-end folder into the C++ source of an
// asset table. Run by the build; the source is rewritten only when it changes,
// so an unchanged front end recompiles nothing.
//
//   korva-pack-assets FOLDER OUTPUT.cpp QUALIFIED_FUNCTION
#include <cstdio>
#include <fstream>
#include <string>

#include "webui/pack/asset_pack.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: korva-pack-assets FOLDER OUTPUT.cpp QUALIFIED_FUNCTION\n", stderr);
    return 2;
  }
  auto files = korva::webui::pack::pack_folder(argv[1]);
  if (!files) {
    std::fprintf(stderr, "korva-pack-assets: %s\n", files.error().c_str());
    return 1;
  }
  auto source = korva::webui::pack::table_source(*files, argv[3]);
  if (!source) {
    std::fprintf(stderr, "korva-pack-assets: %s\n", source.error().c_str());
    return 1;
  }
  std::string old;
  {
    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    if (in.is_open() && in.tellg() > 0) {
      old.resize(static_cast<std::size_t>(in.tellg()));
      in.seekg(0);
      in.read(old.data(), static_cast<std::streamsize>(old.size()));
    }
  }
  if (old != *source) {
    std::string tmp = std::string(argv[2]) + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *source;
    out.close();
    if (!out || std::rename(tmp.c_str(), argv[2]) != 0) {
      std::fprintf(stderr, "korva-pack-assets: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  std::size_t size = 0, stored = 0;
  for (const auto& f : *files) {
    size += f.size;
    stored += f.stored.size();
  }
  std::printf("korva-pack-assets: %zu files, %zu bytes stored for %zu\n", files->size(), stored, size);
  return 0;
}

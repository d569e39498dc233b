// gguf-write: writes a GGUF file with the given metadata (`gguf-write --help`
// says how).
#include "gguf_write.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gw = korva::gguf_write;

namespace {

// Shared by usage, which prints it to stderr, and help, which prints it to stdout.
constexpr const char* kUsage =
    "usage: gguf-write OUT.gguf [--version 2|3] [--kv KEY=TYPE:VALUE]... [--tensor NAME:f32|f16:D0xD1...]...\n";

// Exit status 2 marks a bad command line; help returns 0, and a failed write in main returns 1.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Writes OUT.gguf (and its folder) with the metadata of every --kv, in order, and the described tensors\n"
      "(their data zeros). A key given twice keeps its last value.\n"
      "\n"
      "  --version N           GGUF version 2 or 3 (default 3)\n"
      "  --kv KEY=TYPE:VALUE   TYPE is u8 i8 u16 i16 u32 i32 u64 i64 f32 f64 bool or str; a str VALUE is the\n"
      "                        rest of the argument as it is, colons included; bool is true or false\n"
      "  --kv KEY=arr:TYPE:[...]\n"
      "                        a list: TYPE as above, the items a JSON array (strings in double quotes)\n"
      "  --tensor NAME:f32|f16:D0xD1...\n"
      "                        a tensor of those dimensions\n"
      "\n"
      "The stand-in recogniser with a list of phrases (transcribe/README.md has every standin. key):\n"
      "  gguf-write phrases.gguf --kv general.architecture=str:standin --kv standin.engine=str:sphinx \\\n"
      "    --kv 'standin.sphinx.phrases=arr:str:[\"i would like a cup of coffee\",\"please open the window\"]' \\\n"
      "    --tensor standin.weight:f32:16x4\n",
      stdout);
  return 0;
}

}  // namespace

// Arguments are read left to right. --help anywhere returns at once, even after other options. An
// option that takes a value only matches when a value follows it; otherwise it falls through to
// usage.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  gw::File file;
  std::string out;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--help" || arg == "-h") return help();
    if (arg == "--version" && a + 1 < argc) {
      // strtoul gives 0 for text that is not a number, and the result is stored as it is.
      file.version = static_cast<uint32_t>(std::strtoul(argv[++a], nullptr, 10));
    } else if (arg == "--kv" && a + 1 < argc) {
      const std::string kv = argv[++a];
      // The split is at the first '=', so a VALUE may contain '=' but a KEY cannot.
      const auto eq = kv.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "gguf-write: --kv needs KEY=TYPE:VALUE, got \"%s\"\n", kv.c_str());
        return 2;
      }
      auto v = gw::parse_value(kv.substr(eq + 1));
      if (!v) {
        std::fprintf(stderr, "gguf-write: %s: %s\n", kv.substr(0, eq).c_str(), v.error().c_str());
        return 2;
      }
      // File::set keeps a repeated key in its first position with its last value, which is what
      // the help text promises.
      file.set(kv.substr(0, eq), std::move(*v));
    } else if (arg == "--tensor" && a + 1 < argc) {
      const std::string spec = argv[++a];
      const auto c1 = spec.find(':');
      // The second colon is only searched for after the first, so a spec with fewer than two
      // colons goes to usage.
      const auto c2 = c1 == std::string::npos ? c1 : spec.find(':', c1 + 1);
      if (c2 == std::string::npos) return usage();
      gw::Tensor t;
      t.name = spec.substr(0, c1);
      const std::string ty = spec.substr(c1 + 1, c2 - c1 - 1);
      if (ty != "f32" && ty != "f16") return usage();
      t.ggml_type = ty == "f16" ? 1 : 0;
      std::string dims = spec.substr(c2 + 1);
      size_t pos = 0;
      // The dims are split on 'x': "16x4" gives {16, 4}. strtoull turns an empty or non-numeric
      // part into 0, and the loop stops after the part with no 'x' after it.
      while (pos <= dims.size()) {
        const auto x = dims.find('x', pos);
        t.dims.push_back(std::strtoull(dims.substr(pos, x - pos).c_str(), nullptr, 10));
        if (x == std::string::npos) break;
        pos = x + 1;
      }
      file.tensors.push_back(std::move(t));
    } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
      out = arg;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  if (auto r = gw::write_file(out, file); !r) {
    std::fprintf(stderr, "gguf-write: %s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

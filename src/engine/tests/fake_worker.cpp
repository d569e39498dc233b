// A scripted worker for the supervisor's tests. It speaks the worker protocol
// on its standard input and output and behaves as told by the folder named in
// KORVA_FAKE_WORKER_DIR:
//
//   script   rules "KIND [cpu|gpu] [#N] : action; action; …", the first rule
//            that matches a request decides (no rule: the normal reply). KIND is
//            a request name or *; cpu / gpu match the worker's placement; #N
//            matches only the N-th request of that kind counted over every
//            worker of the test.
//   devices  optional device list, one "name|kind|key|index" per line (index -
//            for none); otherwise a CPU, plus a GPU when not started CPU-only.
//   journal  appended by every worker: "start PID ARGS log=LEVEL",
//            "req PID KIND cpu|gpu", "hang PID KIND", "eof PID".
//
// Actions: ok, error TEXT, backend TEXT, reply JSON, print TEXT (a stderr
// line), raw TEXT (written to stderr without a line end), exit N, signal N,
// hang, close (closes stdout, then hangs), sleep MS, okexit N (reply, then exit).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/protocol/frame.h"

using namespace korva::engine;

namespace {

std::string g_dir;
bool g_cpu_only = false;
bool g_on_gpu = false;
std::int64_t g_received_ms = 0;

void journal(const std::string& line) {
  int fd = ::open((g_dir + "/journal").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  std::string l = line + "\n";
  (void)!::write(fd, l.data(), l.size());
  ::close(fd);
}

// The global 1-based number of this request of `kind`.
int count_request(const std::string& kind) {
  int lock = ::open((g_dir + "/lock").c_str(), O_RDWR | O_CREAT, 0644);
  ::flock(lock, LOCK_EX);
  const std::string path = g_dir + "/count." + kind;
  int n = 0;
  {
    std::ifstream in(path);
    in >> n;
  }
  ++n;
  {
    std::ofstream out(path, std::ios::trunc);
    out << n;
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return n;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  std::size_t k = 0;
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
  return s.substr(k);
}

std::vector<std::string> actions_for(const std::string& kind, bool gpu, int nth) {
  std::ifstream in(g_dir + "/script");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream head(line.substr(0, colon));
    std::string k, tok;
    head >> k;
    if (k != "*" && k != kind) continue;
    bool match = true;
    while (head >> tok) {
      if (tok == "cpu" && gpu) match = false;
      if (tok == "gpu" && !gpu) match = false;
      if (tok[0] == '#' && std::atoi(tok.c_str() + 1) != nth) match = false;
    }
    if (!match) continue;
    std::vector<std::string> out;
    std::string rest = line.substr(colon + 1), part;
    std::istringstream parts(rest);
    while (std::getline(parts, part, ';')) out.push_back(trim(part));
    return out;
  }
  return {"ok"};
}

std::vector<DeviceInfo> devices() {
  std::vector<DeviceInfo> out;
  std::ifstream in(g_dir + "/devices");
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    any = true;
    std::istringstream f(line);
    DeviceInfo d;
    std::string index;
    std::getline(f, d.name, '|');
    std::getline(f, d.kind, '|');
    std::getline(f, d.key, '|');
    std::getline(f, index, '|');
    if (index != "-") d.index = std::stoull(index);
    d.description = d.name;
    out.push_back(d);
  }
  if (any) return out;
  DeviceInfo cpu{"CPU", "Fake CPU", "CPU", DeviceType::Cpu, std::nullopt, 1, 0, R"(["CPU","name","CPU"])"};
  out.push_back(cpu);
  if (!g_cpu_only) {
    DeviceInfo gpu{"Vulkan0", "Fake GPU", "GPU", DeviceType::Gpu, std::nullopt, 2, 1, R"(["GPU","name","Vulkan0"])"};
    out.push_back(gpu);
  }
  return out;
}

Response normal_reply(const RequestFrame& frame) {
  switch (frame.request.index()) {
    case 0: {
      HelloReply r;
      if (std::get<HelloRequest>(frame.request).list_devices) r.devices = devices();
      return r;
    }
    case 1: {
      LoadedInfo info;
      info.arch = "fake";
      info.on_gpu = g_on_gpu;
      info.backend = g_on_gpu ? "Vulkan" : "CPU";
      info.device = g_on_gpu ? "Fake GPU" : "CPU";
      info.capabilities.supports_streaming = true;
      return LoadedReply{info};
    }
    case 2: {
      Transcript t;
      t.text = "heard " + std::to_string(frame.samples.size()) + " samples on " + (g_on_gpu ? "gpu" : "cpu");
      return TranscriptReply{t};
    }
    case 4: {
      g_received_ms += static_cast<std::int64_t>(frame.samples.size() / 16);
      FedReply r;
      r.update.input_received_ms = g_received_ms;
      r.update.audio_committed_ms = 0;
      r.update.buffered_ms = 0;
      r.text = StreamText{"fed " + std::to_string(g_received_ms), "", ""};
      return r;
    }
    case 5: {
      FinalizedReply r;
      r.text = StreamText{"final " + std::to_string(g_received_ms), "", ""};
      if (std::get<FinalizeRequest>(frame.request).want_language) r.language = "en";
      g_received_ms = 0;
      return r;
    }
    default: return OkReply{};
  }
}

[[noreturn]] void hang(const std::string& kind) {
  journal("hang " + std::to_string(::getpid()) + " " + kind);
  while (true) ::pause();
}

void write_raw_frame(const std::string& json) {
  auto frame = build_frame(json, {});
  if (frame) (void)write_frame(1, *frame);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("KORVA_FAKE_WORKER_DIR");
  if (!dir) return 70;
  g_dir = dir;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    args += (i > 1 ? " " : "") + std::string(argv[i]);
    if (std::string(argv[i]) == "--cpu-only") g_cpu_only = true;
  }
  const char* level = std::getenv("KORVA_TRANSCRIBE_WORKER_LOG");
  journal("start " + std::to_string(::getpid()) + " " + args + " log=" + (level ? level : "-"));

  FrameInput in(0);
  while (true) {
    auto frame = read_request_frame(in);
    if (!frame || !*frame) break;
    const auto& req = **frame;
    const std::string kind(request_name(req.request));
    bool gpu = g_on_gpu;
    if (req.request.index() == 0) gpu = !g_cpu_only;
    if (auto* load = std::get_if<LoadRequest>(&req.request))
      gpu = g_on_gpu = !g_cpu_only && load->backend != ComputeBackend::Cpu;
    const int nth = count_request(kind);
    journal("req " + std::to_string(::getpid()) + " " + kind + " " + (gpu ? "gpu" : "cpu"));
    bool replied = false;
    for (const auto& action : actions_for(kind, gpu, nth)) {
      const auto sp = action.find(' ');
      const std::string verb = action.substr(0, sp);
      const std::string arg = sp == std::string::npos ? "" : action.substr(sp + 1);
      if (verb == "ok") {
        (void)encode_response_frame(1, normal_reply(req));
        replied = true;
      } else if (verb == "error") {
        (void)encode_response_frame(1, ErrorReply{arg});
        replied = true;
      } else if (verb == "backend") {
        (void)encode_response_frame(1, BackendErrorReply{arg});
        replied = true;
      } else if (verb == "reply") {
        write_raw_frame(arg);
        replied = true;
      } else if (verb == "print") {
        std::string l = arg + "\n";
        (void)!::write(2, l.data(), l.size());
      } else if (verb == "raw") {
        (void)!::write(2, arg.data(), arg.size());
      } else if (verb == "exit") {
        ::_exit(std::atoi(arg.c_str()));
      } else if (verb == "okexit") {
        (void)encode_response_frame(1, normal_reply(req));
        ::_exit(std::atoi(arg.c_str()));
      } else if (verb == "signal") {
        ::signal(std::atoi(arg.c_str()), SIG_DFL);
        ::raise(std::atoi(arg.c_str()));
      } else if (verb == "hang") {
        hang(kind);
      } else if (verb == "close") {
        ::close(1);
        hang(kind);
      } else if (verb == "sleep") {
        ::usleep(static_cast<useconds_t>(std::atoi(arg.c_str())) * 1000);
      }
    }
    (void)replied;
  }
  journal("eof " + std::to_string(::getpid()));
  return 0;
}

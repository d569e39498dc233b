// A child process for the store's crash tests. Modes:
//   set-and-hang DIR    set "value" to "new" (save delay one hour), print "set", wait to be killed
//   set-and-exit DIR    set "value" to "new" (save delay one hour), shut down normally
//   churn DIR           forever: set "rec" to {"n": i, "blob": a large text derived from i},
//                       save at once, print i
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/store.h"

using korva::shell::App;
using korva::shell::AppOptions;

std::string blob_for(long i) {
  std::string s;
  s.reserve(1 << 20);
  while (s.size() < (1u << 20)) s += "block-" + std::to_string(i) + ";";
  return s;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string mode = argv[1];
  AppOptions opts;
  opts.app_data_dir = argv[2];
  opts.store_save_delay = mode == "churn" ? std::chrono::milliseconds(0) : std::chrono::hours(1);
  App app = App::create(opts);
  auto store = app.stores().open("store.json");
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  if (mode == "set-and-hang" || mode == "set-and-exit") {
    (*store)->set("value", "new");
    std::printf("set\n");
    std::fflush(stdout);
    if (mode == "set-and-exit") {
      app.shutdown();
      return 0;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "churn") {
    for (long i = 1;; ++i) {
      (*store)->set("rec", {{"n", i}, {"blob", blob_for(i)}});
      if (auto r = (*store)->save(); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
      }
      std::printf("%ld\n", i);
      std::fflush(stdout);
    }
  }
  return 2;
}

// Library-wide state, logging, devices, models and the record initialisers.
#include "internal.h"
#include "records.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace standin;

namespace {

// Process-wide state shared by every exported call; each field is read or written only while mu is
// held, and log() takes mu itself, so it must not be called by code that already holds the lock.
struct Globals {
  std::mutex mu;
  transcribe_log_callback log_cb = nullptr;
  void* log_ctx = nullptr;
  std::deque<transcribe_device> devices;      // never shrinks, so handles stay valid
  std::vector<transcribe_device*> registry;  // null entries are devices the registry cannot hand out
  // Bitmask of backends, one bit per TRANSCRIBE_BACKEND_* value; build_registry always sets the
  // CPU bit and adds the Vulkan bit only when some non-CPU device can host a model.
  uint32_t allowed = 0;
  // Counts injected-fault hits per key of model path, newline and operation name, so a limited
  // fault keeps its budget across separate loads of the same file.
  std::map<std::string, uint32_t> fault_calls;
};

Globals& g() {
  static Globals* globals = new Globals();  // never destroyed: engine threads may log at exit
  return *globals;
}

// Indexed directly by status code, so entry k must be the text for status k;
// transcribe_status_string returns null for any code outside this array.
const char* const kStatusTexts[] = {
    "success",
    "invalid argument",
    "not implemented",
    "model file not found",
    "not a GGUF model file, or a GGUF version this library cannot read",
    "no engine for this model: this library is a stand-in and runs only models made for it "
    "(real catalog models are not supported)",
    "model file is truncated or its engine metadata is invalid",
    "out of memory",
    "backend error",
    "invalid state for this call",
    "language not supported by this model",
    "task not supported by this model",
    "option not supported by this model",
    "aborted",
    "struct size mismatch (record not initialised by its initialiser)",
    "streaming not supported by this model",
    "extension record does not fit this model or call",
    "input too long",
    "output truncated before end of stream",
    "output began repeating",
    "model role does not support this operation",
    "input too short",
};

// Multiplies a page count from sysconf by the page size, for example 4,000,000 pages of 4096 bytes
// gives 16,384,000,000; returns 0 when either query fails or reports zero or a negative value.
uint64_t physical_memory(int name) {
  const long pages = sysconf(name);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
}

// Keeps empty fields between separators: "a;;b" gives "a", "", "b". A trailing separator adds no
// empty field, and an empty string gives an empty vector.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

// Strips only spaces and tabs, so "  gpu\t" becomes "gpu"; a string made only of blanks becomes
// empty.
std::string trim(std::string s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Builds the registry: the CPU, then (unless CPU only) the simulated devices of
// TRANSCRIBE_STANDIN_DEVICES. Called with the lock held.
void build_registry(bool cpu_only) {
  auto& G = g();
  // Only the registry is rebuilt; devices from earlier calls stay in the deque, so a second
  // initialisation adds a fresh CPU entry and leaves older handles pointing at live memory.
  G.registry.clear();
  transcribe_device cpu;
  cpu.type = TRANSCRIBE_DEVICE_CPU;
  cpu.name = "CPU";
  cpu.description = "Stand-in CPU";
  cpu.kind = "CPU";
  cpu.memory_total = physical_memory(_SC_PHYS_PAGES);
  cpu.memory_free = physical_memory(_SC_AVPHYS_PAGES);
  G.devices.push_back(cpu);
  G.registry.push_back(&G.devices.back());
  // Resets rather than ORs, so the mask reflects only the devices of this call.
  G.allowed = 1u << TRANSCRIBE_BACKEND_CPU;
  if (cpu_only) return;
  const char* env = std::getenv("TRANSCRIBE_STANDIN_DEVICES");
  if (!env) return;
  // Counts only real entries, so "null;gpu" gives a registry of CPU, null, Vulkan0, and device
  // names are not registry indices.
  int n = 0;
  // Entries are type:description:memory:device_id, e.g. "gpu:Card A:8000000000:id0" gives a GPU
  // named Vulkan0 described as "Card A", with 8000000000 bytes total and free and device id "id0".
  for (const auto& entry_raw : split(env, ';')) {
    const std::string entry = trim(entry_raw);
    if (entry.empty()) continue;
    auto f = split(entry, ':');
    const std::string type = f.empty() ? std::string() : trim(f[0]);
    // A null entry takes a registry slot, so transcribe_device_count counts it and
    // transcribe_device_get returns null for its index.
    if (type == "null") {
      G.registry.push_back(nullptr);
      continue;
    }
    transcribe_device d;
    if (type == "gpu" || type == "broken") {
      d.type = TRANSCRIBE_DEVICE_GPU;
      d.kind = "GPU";
    } else if (type == "igpu") {
      d.type = TRANSCRIBE_DEVICE_IGPU;
      d.kind = "IGPU";
    } else if (type == "accel") {
      d.type = TRANSCRIBE_DEVICE_ACCEL;
      d.kind = "ACCEL";
    } else if (type == "cpu") {
      d.type = TRANSCRIBE_DEVICE_CPU;
      d.kind = "CPU";
    } else {
      d.type = 9;
      d.kind = "OTHER";
    }
    // A "broken" entry is typed and counted as a GPU; only this flag marks it, and
    // transcribe_device_get_info refuses it with TRANSCRIBE_ERR_BACKEND.
    d.broken = type == "broken";
    d.name = "Vulkan" + std::to_string(n++);
    // Missing fields fall back to the generated name, zero memory and an empty device id; a memory
    // field that is not a number also reads as 0.
    d.description = f.size() > 1 ? trim(f[1]) : d.name;
    d.memory_total = f.size() > 2 ? std::strtoull(trim(f[2]).c_str(), nullptr, 10) : 0;
    d.memory_free = d.memory_total;
    if (f.size() > 3) d.device_id = trim(f[3]);
    G.devices.push_back(d);
    G.registry.push_back(&G.devices.back());
    // A hostable entry typed "cpu" is still named Vulkan but does not enable the Vulkan bit,
    // because only non-CPU devices do.
    if (d.can_host() && !d.is_cpu()) G.allowed |= 1u << TRANSCRIBE_BACKEND_VULKAN;
  }
}

// Checks the pointer against every device ever created, not just the current registry; callers
// hold the lock because the deque is walked.
bool known_device(const transcribe_device* d) {
  for (const auto& x : g().devices)
    if (&x == d) return true;
  return false;
}

// Exceptions must not cross the C interface, so any thrown error becomes a status: out-of-memory
// maps to its own code and everything else to the caller's chosen code.
template <typename F>
auto guarded(int32_t on_error, F&& f) -> int32_t {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (...) {
    return on_error;
  }
}

}  // namespace

namespace standin {

void log(int32_t level, const std::string& text) {
  transcribe_log_callback cb;
  void* ctx;
  {
    // The callback and its context are copied under the lock and the call is made after release,
    // so a callback may itself call transcribe_log_set without deadlocking on the non-recursive
    // mutex.
    std::lock_guard lock(g().mu);
    cb = g().log_cb;
    ctx = g().log_ctx;
  }
  // A newline is appended, so callers pass text without one.
  if (cb) cb(level, (text + "\n").c_str(), ctx);
}

// Returns 0 to let the operation proceed, or the fault's configured status; the crash and hang
// kinds never return.
int32_t fault_check(const transcribe_model& m, const char* op) {
  // The stored op is a std::string, so this compares text, not pointers.
  if (!m.fault || m.fault->op != op) return 0;
  // A GPU-only fault is skipped when the model has no device or sits on a CPU.
  if (m.fault->gpu_only && (!m.device || m.device->is_cpu())) return 0;
  // A count of 0 fires on every call; with a count of 2 the first two calls fail and the third
  // returns 0.
  if (m.fault->count > 0) {
    std::lock_guard lock(g().mu);
    // The lock is released at the end of this block, before any logging below, because log() takes
    // the same mutex.
    auto& calls = g().fault_calls[m.path + '\n' + op];
    if (calls >= m.fault->count) return 0;
    ++calls;
  }
  switch (m.fault->kind) {
    case Fault::Kind::Crash:
      log(TRANSCRIBE_LOG_ERROR, std::string("standin: injected crash in ") + op);
      std::abort();
    case Fault::Kind::Hang:
      log(TRANSCRIBE_LOG_WARN, std::string("standin: injected hang in ") + op);
      // Sleeps in one-hour steps forever, so the calling thread never returns from this call.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    case Fault::Kind::Gate: {
      // A test holds the operation for as long as it needs, whatever the
      // machine's speed, and lets it go on by creating the file.
      log(TRANSCRIBE_LOG_WARN, std::string("standin: ") + op + " waits for " + m.fault->gate);
      // The error_code overload keeps exists() from throwing; an error reads as false, so the loop
      // keeps polling every 5 ms.
      std::error_code ec;
      while (!std::filesystem::exists(m.fault->gate, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      log(TRANSCRIBE_LOG_WARN, std::string("standin: ") + op + " goes on");
      return 0;
    }
    case Fault::Kind::Status:
      break;
  }
  // Reached only for the status kind; the configured status is returned as is, so a status of 0
  // lets the operation go on.
  return m.fault->status;
}

}  // namespace standin

// ---- library-wide -----------------------------------------------------------------------------

extern "C" {

const char* transcribe_version(void) { return TRANSCRIBE_VERSION_TEXT; }

const char* transcribe_status_string(int32_t status) {
  // Negative codes and codes past the last text both give null rather than an out-of-range read.
  if (status < 0 || status >= static_cast<int32_t>(std::size(kStatusTexts))) return nullptr;
  return kStatusTexts[status];
}

void transcribe_log_set(transcribe_log_callback callback, void* context) {
  std::lock_guard lock(g().mu);
  g().log_cb = callback;
  g().log_ctx = context;
}

// Always rebuilds with every device from TRANSCRIBE_STANDIN_DEVICES; any exception becomes
// TRANSCRIBE_ERR_BACKEND.
int32_t transcribe_init_backends_default(void) {
  return guarded(TRANSCRIBE_ERR_BACKEND, [] {
    {
      std::lock_guard lock(g().mu);
      build_registry(false);
    }
    log(TRANSCRIBE_LOG_DEBUG, "standin: backends initialised (default set)");
    return TRANSCRIBE_OK;
  });
}

int32_t transcribe_init_backends_ex(const transcribe_backend_init_params* params) {
  // The record is checked before guarded, so a null or unprepared record yields its own status
  // rather than a backend error.
  if (int32_t s = check(params)) return s;
  return guarded(TRANSCRIBE_ERR_BACKEND, [&] {
    // This is_directory overload can throw; guarded turns that into TRANSCRIBE_ERR_BACKEND, the
    // same code as a missing directory.
    if (params->module_dir && !std::filesystem::is_directory(params->module_dir)) {
      log(TRANSCRIBE_LOG_ERROR, std::string("standin: backend module directory not found: ") + params->module_dir);
      return TRANSCRIBE_ERR_BACKEND;
    }
    {
      std::lock_guard lock(g().mu);
      // Only exactly 1 selects CPU only; any other value builds the full set.
      build_registry(params->cpu_only == 1);
    }
    log(TRANSCRIBE_LOG_DEBUG, params->cpu_only == 1 ? "standin: backends initialised (CPU only)"
                                                    : "standin: backends initialised (default set)");
    return TRANSCRIBE_OK;
  });
}

uint32_t transcribe_allowed_backends(void) {
  std::lock_guard lock(g().mu);
  return g().allowed;
}

// ---- devices ----------------------------------------------------------------------------------

int32_t transcribe_device_count(void) {
  // Includes null entries, so an index below this count can still yield a null device.
  std::lock_guard lock(g().mu);
  return static_cast<int32_t>(g().registry.size());
}

transcribe_device* transcribe_device_get(int32_t index) {
  std::lock_guard lock(g().mu);
  // Rejects negative indices before the unsigned cast, which would otherwise turn them into huge
  // sizes.
  if (index < 0 || static_cast<std::size_t>(index) >= g().registry.size()) return nullptr;
  return g().registry[static_cast<std::size_t>(index)];
}

int32_t transcribe_device_get_info(const transcribe_device* device, transcribe_device_info* info) {
  if (!device) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(info)) return s;
  {
    std::lock_guard lock(g().mu);
    // Only membership is checked under the lock; the fields read below belong to a deque element
    // that is never removed, so the returned pointers stay valid.
    if (!known_device(device)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  if (device->broken) return TRANSCRIBE_ERR_BACKEND;
  info->name = device->name.c_str();
  info->description = device->description.c_str();
  info->kind = device->kind.c_str();
  // An empty device id is reported as null rather than as an empty string.
  info->device_id = device->device_id.empty() ? nullptr : device->device_id.c_str();
  info->memory_total = device->memory_total;
  info->memory_free = device->memory_free;
  info->device_type = device->type;
  return TRANSCRIBE_OK;
}

}  // extern "C"

// ---- models -----------------------------------------------------------------------------------

namespace {

// Logs the reason and returns TRANSCRIBE_ERR_MODEL_INVALID, so each metadata error can be written
// as one return statement.
int32_t bad_model(const std::string& path, const std::string& why) {
  log(TRANSCRIBE_LOG_ERROR, "standin: " + path + ": " + why);
  return TRANSCRIBE_ERR_MODEL_INVALID;
}

// Reads the engine and its settings from the metadata.
int32_t configure(transcribe_model& m, const Metadata& md) {
  // A file counts as this library's model if any key starts with "standin."; rfind at position 0
  // tests only the prefix.
  bool ours = false;
  for (const auto& [key, value] : md) {
    if (key.rfind("standin.", 0) == 0) ours = true;
  }
  const auto arch = meta_string(md, "general.architecture");
  if (!ours) {
    log(TRANSCRIBE_LOG_ERROR, "standin: " + m.path + ": a \"" + arch.value_or("unknown") +
                                  "\" model; this library is a stand-in and is not the engine for real models "
                                  "(it runs only files with standin.* metadata)");
    return TRANSCRIBE_ERR_UNKNOWN_MODEL;
  }
  const auto engine = meta_string(md, "standin.engine");
  if (!engine) return bad_model(m.path, "standin.engine is missing");
  m.engine_name = *engine;
  // Engine names are checked before any engine-specific key is read, so a wrong name is reported
  // before any of its missing keys.
  if (m.engine_name != "script" && m.engine_name != "tones" && m.engine_name != "sphinx" && m.engine_name != "vad")
    return bad_model(m.path, "unknown standin.engine \"" + m.engine_name + "\"");
  m.arch = arch.value_or("standin");
  m.variant = meta_string(md, "stt.variant").value_or(m.engine_name);
  // The role defaults to "vad" for the vad engine and "asr" for all others.
  m.role = meta_string(md, "standin.role").value_or(m.engine_name == "vad" ? "vad" : "asr");
  if (m.role != "asr" && m.role != "langid" && m.role != "vad")
    return bad_model(m.path, "unknown standin.role \"" + m.role + "\"");

  std::optional<std::string> engine_language;
  // Only the script engine is built here; tones and sphinx engines are built at load time after
  // device placement, and the vad engine builds none.
  if (m.engine_name == "script") {
    auto text = meta_string(md, "standin.script.text");
    if (!text) return bad_model(m.path, "standin.script.text is missing");
    engine_language = meta_string(md, "standin.script.language");
    m.engine = make_script_engine(*text, engine_language);
    m.max_timestamp_kind = 3;
  } else if (m.engine_name == "tones") {
    auto vocab = meta_strings(md, "standin.tones.vocab");
    // Missing, empty and over-long vocabularies share one error; 180 strings is the largest
    // accepted size.
    if (!vocab || vocab->empty() || vocab->size() > 180)
      return bad_model(m.path, "standin.tones.vocab must hold 1 to 180 strings");
    m.vocab = *vocab;
    engine_language = meta_string(md, "standin.tones.language");
    m.max_timestamp_kind = 4;
  } else if (m.engine_name == "sphinx") {
    engine_language = "en";
    m.max_timestamp_kind = 3;
  } else {
    m.max_timestamp_kind = 0;
    // Setting this before the metadata is read makes false the default for the vad engine's
    // standin.caps.streaming key.
    m.caps_streaming = false;
  }

  // Language identification.
  m.langid_labels = meta_strings(md, "standin.langid.labels").value_or(std::vector<std::string>{});
  // Names default to the labels themselves, so an absent names list always matches in length.
  m.langid_names = meta_strings(md, "standin.langid.names").value_or(m.langid_labels);
  if (m.langid_names.size() != m.langid_labels.size())
    return bad_model(m.path, "standin.langid.names must match standin.langid.labels");
  // Ranges form a flat list of begin, end pairs, one pair per label, in label order.
  if (auto ranges = meta_ints(md, "standin.langid.ranges")) {
    if (ranges->size() != 2 * m.langid_labels.size())
      return bad_model(m.path, "standin.langid.ranges needs a [begin, end) pair per label");
    for (std::size_t k = 0; k < m.langid_labels.size(); ++k) m.langid_ranges.emplace_back((*ranges)[2 * k], (*ranges)[2 * k + 1]);
  } else {
    // Without explicit ranges label k gets [k, k+1): labels en and de get (0,1) and (1,2).
    for (std::size_t k = 0; k < m.langid_labels.size(); ++k)
      m.langid_ranges.emplace_back(static_cast<int64_t>(k), static_cast<int64_t>(k) + 1);
  }
  // A default label, when given, must be one of the labels; when absent it stays empty.
  m.langid_default = meta_string(md, "standin.langid.default");
  if (m.langid_default &&
      std::find(m.langid_labels.begin(), m.langid_labels.end(), *m.langid_default) == m.langid_labels.end())
    return bad_model(m.path, "standin.langid.default is not one of the labels");

  // Capabilities.
  m.default_language = engine_language;
  // Languages come from general.languages first, then from the langid labels for the tones engine
  // only, then from the engine's own language; otherwise the list stays empty.
  if (auto langs = meta_strings(md, "general.languages")) {
    m.languages = *langs;
  } else if (!m.langid_labels.empty() && m.engine_name == "tones") {
    m.languages = m.langid_labels;
  } else if (engine_language) {
    m.languages = {*engine_language};
  }
  m.translate_targets = meta_strings(md, "standin.translate_targets").value_or(std::vector<std::string>{});
  m.caps_translate = meta_bool(md, "standin.caps.translate").value_or(false);
  // The default here is whatever value the field already holds, so metadata overrides the engine's
  // choice only when the key is present.
  m.caps_streaming = meta_bool(md, "standin.caps.streaming").value_or(m.caps_streaming);
  m.caps_spec_decode = meta_bool(md, "standin.caps.spec_decode").value_or(false);
  // Detection defaults to on when the model has langid labels or a fixed engine language.
  m.caps_language_detect = meta_bool(md, "standin.caps.language_detect")
                               .value_or(!m.langid_labels.empty() || engine_language.has_value());
  // The metadata value replaces the per-engine level set earlier; 3 for script and sphinx, 4 for
  // tones, 0 for vad.
  m.max_timestamp_kind = static_cast<int32_t>(meta_int(md, "standin.max_timestamp_kind").value_or(m.max_timestamp_kind));
  m.max_audio_ms = meta_int(md, "standin.max_audio_ms").value_or(30000);
  m.min_audio_ms = meta_int(md, "standin.min_audio_ms").value_or(0);
  m.feature_initial_prompt = meta_bool(md, "standin.supports.initial_prompt").value_or(false);
  m.feature_long_form = meta_bool(md, "standin.supports.long_form").value_or(true);
  m.feature_vocabulary = meta_bool(md, "standin.supports.vocabulary").value_or(false);
  // These pointers point into m.languages and m.translate_targets, so both vectors must not change
  // after this point or the arrays handed out by transcribe_model_get_capabilities would dangle.
  for (const auto& s : m.languages) m.language_ptrs.push_back(s.c_str());
  for (const auto& s : m.translate_targets) m.translate_target_ptrs.push_back(s.c_str());

  // Voice activity.
  m.vad_frame = static_cast<int32_t>(meta_int(md, "standin.vad.frame_size").value_or(512));
  // A zero or negative frame size is refused here, and a non-positive slope two lines below.
  if (m.vad_frame <= 0) return bad_model(m.path, "standin.vad.frame_size must be positive");
  m.vad_threshold_db = meta_float(md, "standin.vad.threshold_db").value_or(-45.0);
  m.vad_slope_db = meta_float(md, "standin.vad.slope_db").value_or(2.5);
  if (m.vad_slope_db <= 0) return bad_model(m.path, "standin.vad.slope_db must be positive");

  // Faults.
  if (auto op = meta_string(md, "standin.fault.op")) {
    // Fault op names must be among these names, the same names passed to fault_check by the
    // operations.
    static const char* const ops[] = {"load", "session", "run", "stream_begin", "feed", "finalize", "langid", "vad"};
    if (std::find_if(std::begin(ops), std::end(ops), [&](const char* o) { return *op == o; }) == std::end(ops))
      return bad_model(m.path, "unknown standin.fault.op \"" + *op + "\"");
    Fault f;
    f.op = *op;
    // A fault without a kind key defaults to returning a status, by default
    // TRANSCRIBE_ERR_BACKEND.
    const auto kind = meta_string(md, "standin.fault.kind").value_or("status");
    if (kind == "status") f.kind = Fault::Kind::Status;
    else if (kind == "crash") f.kind = Fault::Kind::Crash;
    else if (kind == "hang") f.kind = Fault::Kind::Hang;
    else if (kind == "gate") f.kind = Fault::Kind::Gate;
    else return bad_model(m.path, "unknown standin.fault.kind \"" + kind + "\"");
    f.status = static_cast<int32_t>(meta_int(md, "standin.fault.status").value_or(TRANSCRIBE_ERR_BACKEND));
    f.gpu_only = meta_bool(md, "standin.fault.gpu_only").value_or(false);
    // Count 0 means unlimited; see fault_check.
    f.count = static_cast<uint32_t>(meta_int(md, "standin.fault.count").value_or(0));
    // A gate fault needs a non-empty path, which fault_check waits on until the file exists.
    if (f.kind == Fault::Kind::Gate) {
      auto gate = meta_string(md, "standin.fault.gate");
      if (!gate || gate->empty()) return bad_model(m.path, "standin.fault.kind \"gate\" needs standin.fault.gate");
      f.gate = *gate;
    }
    m.fault = f;
  }
  return TRANSCRIBE_OK;
}

// Chooses the device for the load record; 0 or a status.
int32_t place(transcribe_model& m, const transcribe_model_load_params& p) {
  std::lock_guard lock(g().mu);
  // An empty registry means no backend initialiser has run yet.
  if (g().registry.empty()) {
    return TRANSCRIBE_ERR_BACKEND;  // no backend initialised
  }
  const int32_t backend = p.backend;
  // Only auto, CPU and Vulkan are accepted; every other backend value fails with
  // TRANSCRIBE_ERR_BACKEND.
  if (backend != TRANSCRIBE_BACKEND_AUTO && backend != TRANSCRIBE_BACKEND_CPU && backend != TRANSCRIBE_BACKEND_VULKAN)
    return TRANSCRIBE_ERR_BACKEND;  // not built into this library
  if (p.device) {
    // An explicit device must be a handle this library created and must be able to host a model;
    // it must also match a requested CPU or Vulkan backend, or the call is rejected as an invalid
    // argument.
    if (!known_device(p.device)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    auto* d = const_cast<transcribe_device*>(p.device);
    if (!d->can_host()) return TRANSCRIBE_ERR_BACKEND;
    if ((backend == TRANSCRIBE_BACKEND_CPU && !d->is_cpu()) || (backend == TRANSCRIBE_BACKEND_VULKAN && d->is_cpu()))
      return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    m.device = d;
  } else {
    transcribe_device* cpu = nullptr;
    transcribe_device* gpu = nullptr;
    // Null registry entries and devices that cannot host are skipped; the first hostable CPU and
    // the first hostable non-CPU device are kept.
    for (auto* d : g().registry) {
      if (!d || !d->can_host()) continue;
      if (d->is_cpu() && !cpu) cpu = d;
      if (!d->is_cpu() && !gpu) gpu = d;
    }
    // Auto prefers the non-CPU device and falls back to the CPU; CPU or Vulkan takes only its own
    // kind, so a missing one fails below.
    if (backend == TRANSCRIBE_BACKEND_CPU) m.device = cpu;
    else if (backend == TRANSCRIBE_BACKEND_VULKAN) m.device = gpu;
    else m.device = gpu ? gpu : cpu;
    if (!m.device) return TRANSCRIBE_ERR_BACKEND;
  }
  // The backend name follows the chosen device, not the requested backend value.
  m.backend_name = m.device->is_cpu() ? "CPU" : "Vulkan";
  return TRANSCRIBE_OK;
}

}  // namespace

extern "C" {

int32_t transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                   transcribe_model** out_model) {
  // Argument checks happen before guarded, so they return their own status without touching
  // *out_model.
  if (!path || !out_model) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(params)) return s;
  *out_model = nullptr;
  return guarded(TRANSCRIBE_ERR_BACKEND, [&]() -> int32_t {
    const auto start = std::chrono::steady_clock::now();
    // The unique_ptr frees the half-built model on every early return or exception inside guarded.
    auto m = std::make_unique<transcribe_model>();
    m->path = path;
    // A missing file, a non-GGUF file and malformed metadata map to three different statuses
    // below.
    auto md = read_gguf(path);
    if (!md) {
      switch (md.error()) {
        case GgufError::NotFound:
          log(TRANSCRIBE_LOG_ERROR, "standin: model file not found: " + m->path);
          return TRANSCRIBE_ERR_FILE_NOT_FOUND;
        case GgufError::NotGguf:
          log(TRANSCRIBE_LOG_ERROR, "standin: not a GGUF v2/v3 file: " + m->path);
          return TRANSCRIBE_ERR_NOT_A_MODEL;
        case GgufError::Invalid:
          return bad_model(m->path, "the GGUF metadata is truncated or malformed");
      }
    }
    // Order matters: metadata is validated, a device is chosen, then the load fault runs, and only
    // then are tones or sphinx engines built.
    if (int32_t s = configure(*m, *md)) return s;
    if (int32_t s = place(*m, *params)) {
      log(TRANSCRIBE_LOG_ERROR, "standin: no usable device for " + m->path);
      return s;
    }
    if (int32_t s = fault_check(*m, "load")) return s;
    if (m->engine_name == "tones") {
      m->engine = make_tones_engine(m->vocab);
    } else if (m->engine_name == "sphinx") {
      // Without standin.sphinx.model_dir a fixed system path is used; a failure to build the
      // engine is reported as an invalid model with the engine's message.
      const auto dir = meta_string(*md, "standin.sphinx.model_dir").value_or("/usr/share/pocketsphinx/model/en-us");
      auto e = make_sphinx_engine(dir, meta_strings(*md, "standin.sphinx.phrases").value_or(std::vector<std::string>{}));
      if (!e) return bad_model(m->path, e.error());
      m->engine = std::move(*e);
    }
    // Load time is measured from before the file is read, so it includes parsing, placement and
    // engine construction.
    m->load_ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Ownership moves to the caller only on success; transcribe_model_free must release it.
    log(TRANSCRIBE_LOG_INFO, "standin: loaded " + m->path + " (" + m->engine_name + " engine, " + m->role + ", on " +
                                 m->device->name + ")");
    *out_model = m.release();
    return TRANSCRIBE_OK;
  });
}

// Deleting a null model is a no-op.
void transcribe_model_free(transcribe_model* model) { delete model; }

// These getters return null for a null model; the strings they return live as long as the model.
transcribe_device* transcribe_model_device(const transcribe_model* model) { return model ? model->device : nullptr; }

const char* transcribe_model_backend(const transcribe_model* model) {
  return model ? model->backend_name.c_str() : nullptr;
}

const char* transcribe_model_arch_string(const transcribe_model* model) { return model ? model->arch.c_str() : nullptr; }

const char* transcribe_model_variant_string(const transcribe_model* model) {
  return model ? model->variant.c_str() : nullptr;
}

// Unknown feature values report 0 rather than an error.
uint8_t transcribe_model_supports(const transcribe_model* model, int32_t feature) {
  if (!model) return 0;
  switch (feature) {
    case TRANSCRIBE_FEATURE_INITIAL_PROMPT: return model->feature_initial_prompt;
    case TRANSCRIBE_FEATURE_LONG_FORM: return model->feature_long_form;
    case TRANSCRIBE_FEATURE_VOCABULARY: return model->feature_vocabulary;
    default: return 0;
  }
}

// The language and target arrays point into the model and stay valid until transcribe_model_free;
// empty lists are reported as null pointers with count 0.
int32_t transcribe_model_get_capabilities(const transcribe_model* model, transcribe_capabilities* caps) {
  if (!model) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(caps)) return s;
  // Every model reports 16000 here, whatever its metadata says.
  caps->native_sample_rate = 16000;
  caps->n_languages = static_cast<int32_t>(model->language_ptrs.size());
  caps->languages = model->language_ptrs.empty() ? nullptr : model->language_ptrs.data();
  caps->max_timestamp_kind = model->max_timestamp_kind;
  caps->supports_language_detect = model->caps_language_detect;
  caps->supports_translate = model->caps_translate;
  caps->supports_streaming = model->caps_streaming;
  caps->supports_spec_decode = model->caps_spec_decode;
  caps->max_audio_ms = model->max_audio_ms;
  caps->n_translate_targets = static_cast<int32_t>(model->translate_target_ptrs.size());
  caps->translate_targets = model->translate_target_ptrs.empty() ? nullptr : model->translate_target_ptrs.data();
  return TRANSCRIBE_OK;
}

// ---- initialisers -----------------------------------------------------------------------------

void transcribe_backend_init_params_init(transcribe_backend_init_params* p) { prepare(p); }
// Each initialiser zeroes the record and writes its size and magic; records not initialised this
// way are refused by check.
void transcribe_device_info_init(transcribe_device_info* p) { prepare(p); }
void transcribe_model_load_params_init(transcribe_model_load_params* p) { prepare(p); }
void transcribe_capabilities_init(transcribe_capabilities* p) { prepare(p); }
void transcribe_session_params_init(transcribe_session_params* p) { prepare(p); }
// Non-zero defaults are written after prepare because prepare zeroes every field; the null check
// is repeated because prepare only returns early for itself.
void transcribe_run_params_init(transcribe_run_params* p) {
  prepare(p);
  if (!p) return;
  // timestamps becomes 1 and spec_k_drafts -1, not zero; every other field stays zero.
  p->timestamps = 1;
  p->spec_k_drafts = -1;
}
// Fields not set below keep the zero written by prepare.
void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* p) {
  prepare(p);
  if (!p) return;
  p->beam_size = 5;
  p->best_of = 5;
  p->length_penalty = -1.0f;
  p->condition_on_prev_tokens = 1;
  p->max_prev_context_tokens = 224;
  p->temperature = 0.0f;
  p->temperature_inc = 0.2f;
  p->compression_ratio_thold = 2.4f;
  p->logprob_thold = -1.0f;
  p->no_speech_thold = 0.6f;
  p->seed = 0;
  p->max_initial_timestamp = 1.0f;
}
void transcribe_segment_init(transcribe_segment* p) { prepare(p); }
void transcribe_word_init(transcribe_word* p) { prepare(p); }
void transcribe_token_init(transcribe_token* p) { prepare(p); }
void transcribe_speaker_segment_init(transcribe_speaker_segment* p) { prepare(p); }
void transcribe_timings_init(transcribe_timings* p) { prepare(p); }
void transcribe_stream_params_init(transcribe_stream_params* p) { prepare(p); }
// att_context_right starts at -1 rather than zero.
void transcribe_parakeet_stream_ext_init(transcribe_parakeet_stream_ext* p) {
  prepare(p);
  if (p) p->att_context_right = -1;
}
// The buffered defaults are 10000 ms of left context, 2000 ms chunks and 2000 ms of right context.
void transcribe_parakeet_buffered_stream_ext_init(transcribe_parakeet_buffered_stream_ext* p) {
  prepare(p);
  if (!p) return;
  p->left_ms = 10000;
  p->chunk_ms = 2000;
  p->right_ms = 2000;
}
void transcribe_moonshine_streaming_stream_ext_init(transcribe_moonshine_streaming_stream_ext* p) {
  prepare(p);
  if (p) p->min_decode_interval_ms = 200;
}
void transcribe_voxtral_realtime_stream_ext_init(transcribe_voxtral_realtime_stream_ext* p) {
  prepare(p);
  if (!p) return;
  p->num_delay_tokens = 6;
  p->min_decode_interval_ms = 200;
}
void transcribe_stream_update_init(transcribe_stream_update* p) { prepare(p); }
void transcribe_stream_text_init(transcribe_stream_text* p) { prepare(p); }
void transcribe_langid_session_params_init(transcribe_langid_session_params* p) { prepare(p); }
void transcribe_langid_params_init(transcribe_langid_params* p) { prepare(p); }
void transcribe_langid_result_init(transcribe_langid_result* p) { prepare(p); }
void transcribe_langid_candidate_init(transcribe_langid_candidate* p) { prepare(p); }
void transcribe_vad_info_init(transcribe_vad_info* p) { prepare(p); }
// Streaming is on by default for VAD sessions.
void transcribe_vad_session_params_init(transcribe_vad_session_params* p) {
  prepare(p);
  if (p) p->streaming = 1;
}
void transcribe_vad_result_init(transcribe_vad_result* p) { prepare(p); }
void transcribe_vad_segment_init(transcribe_vad_segment* p) { prepare(p); }

}  // extern "C"

// Control lines of the screen-reading stand-ins: a scene for the window list,
// accessibility trees, captures and recogniser, and a read of a window as the
// read action makes one.
#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/json.h"
#include "crosslang/read_conversation.h"
#include "platform/sim/sim_screen_scene.h"
#include "sim_verbs.h"

namespace korva::harness {

namespace {

using Answer = std::expected<nlohmann::ordered_json, std::string>;
using nlohmann::ordered_json;

ordered_json rect_json(const crosslang::Rect& r) {
  return ordered_json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

ordered_json text_or_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// The empty string is returned only for a value outside the three named senders.
std::string_view sender_name(crosslang::MessageSender s) {
  switch (s) {
    case crosslang::MessageSender::Me: return "Me";
    case crosslang::MessageSender::Them: return "Them";
    case crosslang::MessageSender::Unknown: return "Unknown";
  }
  return "";
}

// "compose_rect" is null when the conversation has no compose area. The message order is kept as
// read.
ordered_json conversation_json(const crosslang::ScreenConversation& c) {
  ordered_json out = ordered_json::object();
  out["compose_rect"] = c.compose_rect ? rect_json(*c.compose_rect) : ordered_json(nullptr);
  out["messages"] = ordered_json::array();
  for (const crosslang::ScreenMessage& m : c.messages)
    out["messages"].push_back({{"text", m.text}, {"author", text_or_null(m.author)}, {"sender", sender_name(m.sender)}});
  out["title"] = text_or_null(c.title);
  out["contact"] = text_or_null(c.contact);
  out["elapsed_ms"] = c.elapsed_ms;
  out["method"] = crosslang::display(c.method);
  return out;
}

ordered_json scene_state(const platform::sim::SimPlatform& sim) {
  ordered_json out = ordered_json::object();
  auto front = sim.foreground->foreground_window();
  out["foreground"] = front ? ordered_json(front->id) : ordered_json(nullptr);
  out["windows"] = ordered_json::array();
  for (const platform::WindowInfo& w : sim.foreground->visible_windows())
    out["windows"].push_back({{"id", w.id}, {"title", w.title}, {"exe", text_or_null(w.exe_path)}, {"minimised", w.minimised}});
  out["snapshots"] = sim.accessibility->snapshots();
  out["captures"] = ordered_json::array();
  for (const auto& c : sim.capture->captures())
    out["captures"].push_back({{"window", c.window}, {"width", c.width}, {"height", c.height}});
  out["recognitions"] = sim.ocr->recognitions().size();
  return out;
}

// A non-string value compares unequal to all three names, so it gets the same error as an unknown
// name.
std::expected<crosslang::ReadMode, std::string> read_mode(const nlohmann::json& v) {
  if (v == "UiaThenOcr") return crosslang::ReadMode::UiaThenOcr;
  if (v == "UiaOnly") return crosslang::ReadMode::UiaOnly;
  if (v == "OcrOnly") return crosslang::ReadMode::OcrOnly;
  return std::unexpected(std::string("\"mode\" must be \"UiaThenOcr\", \"UiaOnly\" or \"OcrOnly\""));
}

}  // namespace

void register_screen_verbs(SimVerbs& verbs, const platform::sim::SimPlatform& sim) {
  // screen_scene: {"scene":{…}} or {"file":"path"} replaces the desktop's
  // scene (platform/sim/sim_screen_scene.h); the answer (also for {}) is the
  // foreground window's id, the visible windows, and what reads asked of the
  // stand-ins so far (snapshots, captures, recognitions).
  verbs.add("screen_scene", [sim](const nlohmann::json& args) -> Answer {
    // Without "scene" or "file" the desktop is left unchanged and only its state is returned. When
    // both are given, "file" is used.
    if (args.contains("scene") || args.contains("file")) {
      nlohmann::json scene;
      if (args.contains("file")) {
        if (!args["file"].is_string()) return std::unexpected(std::string("\"file\" must be a path"));
        // The whole file is read unchanged in binary mode and then parsed as one document.
        std::ifstream in(args["file"].get<std::string>(), std::ios::binary);
        if (!in) return std::unexpected(fmt::format("cannot open {}", args["file"].get<std::string>()));
        std::stringstream text;
        text << in.rdbuf();
        scene = json::parse_document(text.str());
        // A discarded value from parse_document is taken to mean the text was not JSON.
        if (scene.is_discarded()) return std::unexpected(fmt::format("{} is not JSON", args["file"].get<std::string>()));
      } else {
        scene = args["scene"];
      }
      // If loading fails, the error is returned instead of the scene state.
      if (auto loaded = platform::sim::load_screen_scene(scene, sim); !loaded) return std::unexpected(loaded.error());
    }
    return scene_state(sim);
  });

  add_screen_read_verb(verbs, sim.platform());
}

// Takes any Platform, so the same verb can read through a platform other than the simulated one.
void add_screen_read_verb(SimVerbs& verbs, const platform::Platform& reading) {
  // screen_read: {"app":"Chat.exe","title":"…","exe_path":null,"timeout_ms":1500,
  // "max_messages":12,"mode":"UiaThenOcr"} reads the window as the read action
  // does (all but "app" and "title" may be left out); the answer is the
  // conversation, a failure is the answer's error.
  verbs.add("screen_read", [reading](const nlohmann::json& args) -> Answer {
    crosslang::ReadTarget target;
    crosslang::ReadOptions options;
    // A missing "app" or "title" becomes an empty string. A present one must be a string, and
    // non-object arguments are refused.
    if (!args.is_object() || !args.value("app", nlohmann::json("")).is_string() ||
        !args.value("title", nlohmann::json("")).is_string())
      return std::unexpected(std::string("\"app\" and \"title\" must be strings"));
    target.app = args.value("app", std::string());
    target.title = args.value("title", std::string());
    // Null "exe_path" is treated as absent and leaves the target's default.
    if (args.contains("exe_path") && !args["exe_path"].is_null()) {
      if (!args["exe_path"].is_string()) return std::unexpected(std::string("\"exe_path\" must be a string or null"));
      target.exe_path = args["exe_path"].get<std::string>();
    }
    if (args.contains("timeout_ms")) {
      // A negative, fractional or non-number value is refused, as is anything over 60000. For
      // example, 1500 becomes a 1.5 s timeout.
      if (!args["timeout_ms"].is_number_unsigned() || args["timeout_ms"].get<std::uint64_t>() > 60000)
        return std::unexpected(std::string("\"timeout_ms\" must be at most 60000"));
      options.timeout = std::chrono::milliseconds(args["timeout_ms"].get<std::uint64_t>());
    }
    if (args.contains("max_messages")) {
      // Any unsigned count is accepted here, with no upper bound checked in this verb.
      if (!args["max_messages"].is_number_unsigned()) return std::unexpected(std::string("\"max_messages\" must be a count"));
      options.max_messages = args["max_messages"].get<std::uint64_t>();
    }
    if (args.contains("mode")) {
      auto mode = read_mode(args["mode"]);
      if (!mode) return std::unexpected(mode.error());
      options.mode = *mode;
    }
    // The reader's dependencies are built from the platform on each call. A failed read is
    // returned as its display text, not as a JSON answer.
    auto conversation = crosslang::read_conversation(crosslang::ScreenReaderDeps::from_platform(reading), target, options);
    if (!conversation) return std::unexpected(conversation.error().display());
    return conversation_json(*conversation);
  });
}

}  // namespace korva::harness

// Control lines of the text output's stand-ins: what the key injector sent,
// the clipboard, and the window in the foreground.
#include <chrono>

#include <fmt/format.h>

#include "sim_verbs.h"

namespace korva::harness {

namespace {

using Answer = std::expected<nlohmann::ordered_json, std::string>;

// Builds the answer object in a fixed key order. The image is reported only as present or absent,
// never as its pixels, and "text" is null when the clipboard holds no text.
nlohmann::ordered_json read_clipboard(platform::sim::SimClipboard& clipboard) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Reading a published text renders it, as any program's read does.
  auto text = clipboard.read_text();
  out["text"] = text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  out["image"] = clipboard.read_image().has_value();
  out["change_count"] = clipboard.change_count();
  out["owned"] = clipboard.owned();
  return out;
}

// Accepts only an object with unsigned "width" and "height" and an "rgba" array. Every failure
// returns the same shape message, so the caller cannot tell which part was wrong.
std::expected<platform::ClipboardImage, std::string> image_from(const nlohmann::json& j) {
  const char* shape = "\"image\" must be {\"width\":N,\"height\":N,\"rgba\":[bytes]} with width * height * 4 bytes";
  if (!j.is_object() || !j.contains("width") || !j.contains("height") || !j.contains("rgba") ||
      !j["width"].is_number_unsigned() || !j["height"].is_number_unsigned() || !j["rgba"].is_array())
    return std::unexpected(std::string(shape));
  platform::ClipboardImage image;
  image.width = j["width"].get<std::uint32_t>();
  image.height = j["height"].get<std::uint32_t>();
  for (const auto& b : j["rgba"]) {
    // The range check runs before get<std::uint8_t>, so a byte such as 300 is refused instead of
    // being narrowed into the image.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::unexpected(std::string(shape));
    image.rgba.push_back(b.get<std::uint8_t>());
  }
  // Width is widened to std::size_t before the multiplication, so the product is computed in that
  // type. For example, width 2 and height 1 need exactly 8 rgba entries, and 7 or 9 are refused.
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return std::unexpected(std::string(shape));
  return image;
}

// Returns JSON null when there is no foreground window, otherwise the window as an object.
nlohmann::ordered_json read_foreground(platform::sim::SimForeground& foreground) {
  auto window = foreground.foreground_window();
  if (!window) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["title"] = window->title;

  // "process" and "elevated" are set to null and false before the identity lookup. Because
  // ordered_json keeps insertion order, the answer then has the same keys in the same order even
  // when the window has no pid or no known process.
  out["process"] = nullptr;
  out["pid"] = window->pid ? nlohmann::ordered_json(*window->pid) : nlohmann::ordered_json(nullptr);
  out["elevated"] = false;
  if (window->pid) {
    if (auto identity = foreground.process_identity(*window->pid)) {
      out["process"] = identity->name;
      // Any privilege level above the user level counts as elevated, so the administrator level
      // set by the foreground verb reads back as true.
      out["elevated"] = identity->privilege_level > platform::kUserLevel;
    }
  }
  // Only a window whose executable was given tells its path.
  if (auto info = foreground.window_info(window->id); info && info->exe_path) out["exe_path"] = *info->exe_path;
  return out;
}

}  // namespace

void register_output_verbs(SimVerbs& verbs, const platform::sim::SimPlatform& sim) {
  // injected: {} — the key events ({"vk","down","at_ms"}) and texts
  // ({"text","at_ms"}) sent since the last call, which are then forgotten.
  const SteadyTime start = std::chrono::steady_clock::now();
  verbs.add("injected", [keys = sim.key_injector, start](const nlohmann::json&) -> Answer {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // take_injected empties the record, so each event appears in only one answer.
    for (const auto& e : keys->take_injected()) {
      nlohmann::ordered_json j = nlohmann::ordered_json::object();
      // A text entry carries "text" and a key entry carries "vk" and "down"; both carry "at_ms".
      if (e.is_text) {
        j["text"] = e.text;
      } else {
        j["vk"] = e.vk;
        j["down"] = e.down;
      }
      j["at_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(e.at - start).count();
      out.push_back(std::move(j));
    }
    return out;
  });

  // clipboard: {"set":{"text":"…"}}, {"set":{"image":{…}}} or {"set":null}
  // (cleared) changes it as another program would; the answer (also for {})
  // is {"text","image","change_count","owned"}.
  verbs.add("clipboard", [clipboard = sim.clipboard](const nlohmann::json& args) -> Answer {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      // A default-constructed std::expected<void, …> holds success, so the check below passes
      // unless a branch stores an error.
      std::expected<void, std::string> done;
      if (set.is_null()) {
        done = clipboard->clear();
      } else if (set.is_object() && set.size() == 1 && set.contains("text") && set["text"].is_string()) {
        done = clipboard->write_text(set["text"].get<std::string>());
      } else if (set.is_object() && set.size() == 1 && set.contains("image")) {
        auto image = image_from(set["image"]);
        // A malformed image is refused before the clipboard is written.
        if (!image) return std::unexpected(image.error());
        done = clipboard->write_image(*image);
      } else {
        return std::unexpected(std::string("\"set\" must be {\"text\":…}, {\"image\":…} or null"));
      }
      if (!done) return std::unexpected(done.error());
    }
    return read_clipboard(*clipboard);
  });

  // foreground: {"set":{"title":"…","process":"…","pid":N,"elevated":false}}
  // or {"set":null} (no foreground window); the answer (also for {}) is the
  // foreground window in that form, or null.
  verbs.add("foreground", [foreground = sim.foreground](const nlohmann::json& args) -> Answer {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      if (set.is_null()) {
        foreground->set_window(std::nullopt);
      } else {
        // "pid" must be present, while "title", "process" and "elevated" fall back to defaults
        // through value(). A key that is present must still have the right type, and "exe_path"
        // may be absent, null or a string.
        if (!set.is_object() || !set.contains("pid") || !set["pid"].is_number_integer() ||
            !set.value("title", nlohmann::json("")).is_string() ||
            !set.value("process", nlohmann::json("")).is_string() ||
            !set.value("elevated", nlohmann::json(false)).is_boolean() ||
            !(set.value("exe_path", nlohmann::json(nullptr)).is_null() ||
              set.value("exe_path", nlohmann::json(nullptr)).is_string()))
          return std::unexpected(std::string(
              "\"set\" must be {\"title\":…,\"process\":…,\"pid\":N,\"elevated\":false,\"exe_path\":…} or null"));
        const auto pid = set["pid"].get<std::int64_t>();
        std::optional<std::string> exe_path;
        if (set.contains("exe_path") && set["exe_path"].is_string()) exe_path = set["exe_path"].get<std::string>();
        // The window id is always 1, which is the id foreground_activations reports for this
        // window. The process identity is stored under the same pid, so read_foreground can find
        // its name and level.
        foreground->set_window(platform::ForegroundWindow{1, set.value("title", std::string()), pid}, exe_path);
        foreground->set_process(
            pid, platform::ProcessIdentity{set.value("process", std::string()),
                                           set.value("elevated", false) ? platform::kAdministratorLevel
                                                                        : platform::kUserLevel});
      }
    }
    // The answer is the state read back after any change, so {} just reports.
    return read_foreground(*foreground);
  });

  // foreground_activations: {} — the windows the application brought to the
  // front, in order: {"activations":[1,…]} (the foreground verb's window is 1).
  verbs.add("foreground_activations", [foreground = sim.foreground](const nlohmann::json&) -> Answer {
    // The list is read without being cleared, so repeated calls see earlier activations again.
    return nlohmann::ordered_json{{"activations", foreground->activations()}};
  });
}

}  // namespace korva::harness

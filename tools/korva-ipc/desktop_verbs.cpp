// Control lines of the simulated desktop the cross-language actions work on:
// the focused application's text field, the keys the person holds, and the
// clipboard seen format by format.
#include <fmt/format.h>

#include "sim_verbs.h"

namespace korva::harness {

namespace {

using Answer = std::expected<nlohmann::ordered_json, std::string>;
using Field = platform::sim::SimTextField::Field;

nlohmann::ordered_json describe_field(const platform::sim::SimTextField& field) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto f = field.field();
  if (!f) {
    out["field"] = nullptr;
  } else {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["text"] = f->text;
    j["selection"] = {f->selection_begin, f->selection_end};
    j["password"] = f->password;
    j["terminal"] = f->terminal;
    out["field"] = std::move(j);
  }
  out["copies"] = field.copies();
  out["probes"] = field.probes();
  return out;
}

// Reads a "set" object into a Field. A missing text, password or terminal takes "", false or
// false. A member that is present but of the wrong type refuses with the shape message. The
// is_object test comes first, so value() is never asked of a non-object.
std::expected<Field, std::string> field_from(const nlohmann::json& j) {
  const char* shape =
      "\"set\" must be {\"text\":…,\"selection\":[begin,end]|\"all\"|null,\"password\":false,\"terminal\":false} or "
      "null";
  if (!j.is_object() || !j.value("text", nlohmann::json("")).is_string() ||
      !j.value("password", nlohmann::json(false)).is_boolean() ||
      !j.value("terminal", nlohmann::json(false)).is_boolean())
    return std::unexpected(std::string(shape));
  Field f;
  f.text = j.value("text", std::string());
  f.password = j.value("password", false);
  f.terminal = j.value("terminal", false);
  // The caret at the end, nothing selected, unless told otherwise.
  f.selection_begin = f.selection_end = f.text.size();
  // A missing or null selection keeps the caret at the end. For text "abc", no selection gives
  // 3..3, "all" gives 0..3, and [1,2] gives 1..2.
  const nlohmann::json selection = j.value("selection", nlohmann::json(nullptr));
  if (selection == "all") {
    f.selection_begin = 0;
  } else if (selection.is_array() && selection.size() == 2 && selection[0].is_number_unsigned() &&
             selection[1].is_number_unsigned() && selection[0].get<std::size_t>() <= selection[1].get<std::size_t>()) {
    f.selection_begin = selection[0].get<std::size_t>();
    f.selection_end = selection[1].get<std::size_t>();
  } else if (!selection.is_null()) {
    return std::unexpected(std::string(shape));
  }
  return f;
}

}  // namespace

void register_desktop_verbs(SimVerbs& verbs, const platform::sim::SimPlatform& sim) {
  // "set" is applied before "probe", and the answer describes the field after both. Without either
  // member the verb only reports. A bad probe refuses after a valid set has already taken effect.
  verbs.add("text_field", [field = sim.text_field](const nlohmann::json& args) -> Answer {
    if (args.contains("set")) {
      if (args["set"].is_null()) {
        field->set_field(std::nullopt);
      } else {
        auto f = field_from(args["set"]);
        if (!f) return std::unexpected(f.error());
        field->set_field(std::move(*f));
      }
    }
    if (args.contains("probe")) {
      const nlohmann::json& probe = args["probe"];
      const char* shape = "\"probe\" must be {\"delay_ms\":N,\"fail\":{\"operation\":…,\"message\":…}|null}";
      if (!probe.is_object()) return std::unexpected(std::string(shape));
      if (probe.contains("delay_ms")) {
        // Only a non-negative integer is accepted, so 1.5 or -1 is refused before the delay
        // changes.
        if (!probe["delay_ms"].is_number_unsigned()) return std::unexpected(std::string(shape));
        field->set_probe_delay(std::chrono::milliseconds(probe["delay_ms"].get<std::uint64_t>()));
      }
      if (probe.contains("fail")) {
        const nlohmann::json& fail = probe["fail"];
        // Null clears a probe failure. An object whose operation and message are strings makes
        // probes fail with a Failed AccessibilityError carrying them.
        if (fail.is_null()) {
          field->fail_probe(std::nullopt);
        } else if (fail.is_object() && fail.value("operation", nlohmann::json()).is_string() &&
                   fail.value("message", nlohmann::json()).is_string()) {
          field->fail_probe(platform::AccessibilityError{platform::AccessibilityError::Kind::Failed,
                                                         fail["operation"].get<std::string>(),
                                                         fail["message"].get<std::string>()});
        } else {
          return std::unexpected(std::string(shape));
        }
      }
    }
    return describe_field(*field);
  });

  verbs.add("held_keys", [keys = sim.key_source](const nlohmann::json& args) -> Answer {
    // "down" is applied before "up", so a key named in both lists ends released.
    for (const char* side : {"down", "up"}) {
      if (!args.contains(side)) continue;
      const nlohmann::json& list = args[side];
      if (!list.is_array()) return std::unexpected(fmt::format("\"{}\" must be a list of virtual keys", side));
      // A list is checked in full before any key changes. A bad entry in "up" still leaves an
      // applied "down" in place.
      for (const auto& vk : list) {
        if (!vk.is_number_unsigned() || vk.get<std::uint64_t>() > 255)
          return std::unexpected(fmt::format("\"{}\" must be a list of virtual keys (0..255)", side));
      }
      for (const auto& vk : list) keys->set_physical(vk.get<std::uint32_t>(), side == std::string_view("down"));
    }
    nlohmann::ordered_json held = nlohmann::ordered_json::array();
    // The report scans 1..255, so key 0 is accepted as input but never listed as held.
    for (std::uint32_t vk = 1; vk < 256; ++vk)
      if (keys->key_down(vk)) held.push_back(vk);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["held"] = std::move(held);
    return out;
  });

  // "set" replaces the clipboard's formats. The verb then opens the clipboard and lists each
  // format's id, name and size, with size null when data_size gives none.
  verbs.add("clipboard_formats", [clipboard = sim.clipboard](const nlohmann::json& args) -> Answer {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      const char* shape =
          "\"set\" must be a list of {\"name\":…,\"bytes\":[…]} or {\"name\":…,\"size\":N,\"fill\":0..255}";
      if (!set.is_array()) return std::unexpected(std::string(shape));
      std::vector<platform::sim::SimClipboard::SimFormat> formats;
      for (const auto& f : set) {
        if (!f.is_object() || !f.value("name", nlohmann::json()).is_string()) return std::unexpected(std::string(shape));
        platform::sim::SimClipboard::SimFormat format{f["name"].get<std::string>(), {}};
        // "bytes" wins when it is an array. A non-array "bytes" falls through to the size form.
        if (f.contains("bytes") && f["bytes"].is_array()) {
          for (const auto& b : f["bytes"]) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::unexpected(std::string(shape));
            format.data.push_back(b.get<std::uint8_t>());
          }
        } else if (f.contains("size") && f["size"].is_number_unsigned() &&
                   f["size"].get<std::uint64_t>() <= 128u * 1024 * 1024 &&
                   f.value("fill", nlohmann::json(0)).is_number_unsigned() &&
                   f.value("fill", nlohmann::json(0)).get<std::uint64_t>() <= 255) {
          // For example, {"name":"x","size":4,"fill":7} gives four bytes of value 7.
          format.data.assign(f["size"].get<std::size_t>(), static_cast<std::uint8_t>(f.value("fill", 0)));
        } else {
          return std::unexpected(std::string(shape));
        }
        formats.push_back(std::move(format));
      }
      clipboard->set_formats(std::move(formats));
    }
    // Checked before the clipboard is opened, but after "set", so a bad value still leaves the new
    // formats in place.
    if (args.contains("hold_open_ms") && !args["hold_open_ms"].is_number_unsigned())
      return std::unexpected(std::string("\"hold_open_ms\" must be a number of milliseconds"));
    auto opened = clipboard->open();
    // A refused open becomes the verb's error.
    if (!opened) return std::unexpected(opened.error());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (std::uint32_t id : (*opened)->formats()) {
      nlohmann::ordered_json j = nlohmann::ordered_json::object();
      j["id"] = id;
      j["name"] = clipboard->format_name(id);
      auto size = (*opened)->data_size(id);
      j["size"] = size ? nlohmann::ordered_json(*size) : nlohmann::ordered_json(nullptr);
      out.push_back(std::move(j));
    }
    // Held open only after the look above, which opened it itself.
    if (args.contains("hold_open_ms"))
      clipboard->hold_open_for(std::chrono::milliseconds(args["hold_open_ms"].get<std::uint64_t>()));
    return out;
  });
}

}  // namespace korva::harness

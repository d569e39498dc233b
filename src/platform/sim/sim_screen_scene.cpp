/*
 * Reads a JSON scene of desktop windows, their accessibility trees and captured looks, the
 * foreground window and the text recogniser, and installs it into a SimPlatform. Small readers
 * each check one member and report failures as a message that starts with the path being read,
 * such as windows[2].tree.children[0]; element() recurses through trees. load_screen_scene
 * collects everything into locals and touches the platform only once the whole scene has parsed,
 * so a bad scene changes nothing. sim_element_from_json exposes the tree reader alone.
 */
#include "platform/sim/sim_screen_scene.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace korva::platform::sim {

namespace {

using nlohmann::json;
// Every reader returns either its value or a message naming where in the fixture the problem was.
template <class T>
using Result = std::expected<T, std::string>;

// Fixture names for each control type, matched exactly, case included, by a linear scan in
// control_type().
constexpr std::array<std::pair<std::string_view, ControlType>, 42> kControlTypes{{
    {"AppBar", ControlType::AppBar},       {"Button", ControlType::Button},
    {"Calendar", ControlType::Calendar},   {"CheckBox", ControlType::CheckBox},
    {"ComboBox", ControlType::ComboBox},   {"Custom", ControlType::Custom},
    {"DataGrid", ControlType::DataGrid},   {"DataItem", ControlType::DataItem},
    {"Document", ControlType::Document},   {"Edit", ControlType::Edit},
    {"Group", ControlType::Group},         {"Header", ControlType::Header},
    {"HeaderItem", ControlType::HeaderItem}, {"Hyperlink", ControlType::Hyperlink},
    {"Image", ControlType::Image},         {"List", ControlType::List},
    {"ListItem", ControlType::ListItem},   {"Menu", ControlType::Menu},
    {"MenuBar", ControlType::MenuBar},     {"MenuItem", ControlType::MenuItem},
    {"Pane", ControlType::Pane},           {"ProgressBar", ControlType::ProgressBar},
    {"RadioButton", ControlType::RadioButton}, {"ScrollBar", ControlType::ScrollBar},
    {"SemanticZoom", ControlType::SemanticZoom}, {"Separator", ControlType::Separator},
    {"Slider", ControlType::Slider},       {"Spinner", ControlType::Spinner},
    {"SplitButton", ControlType::SplitButton}, {"StatusBar", ControlType::StatusBar},
    {"Tab", ControlType::Tab},             {"TabItem", ControlType::TabItem},
    {"Table", ControlType::Table},         {"Text", ControlType::Text},
    {"Thumb", ControlType::Thumb},         {"TitleBar", ControlType::TitleBar},
    {"ToolBar", ControlType::ToolBar},     {"ToolTip", ControlType::ToolTip},
    {"Tree", ControlType::Tree},           {"TreeItem", ControlType::TreeItem},
    {"Window", ControlType::Window},       {"Unknown", ControlType::Unknown},
}};

Result<ControlType> control_type(const json& v, const std::string& where) {
  if (v.is_string()) {
    for (const auto& [name, type] : kControlTypes)
      if (v.get_ref<const std::string&>() == name) return type;
  }
  // A non-string or unmatched value is quoted back as JSON, e.g. "tree: unknown control type 7".
  return std::unexpected(fmt::format("{}: unknown control type {}", where, v.dump()));
}

// Accepts any JSON numbers, fractional or negative, and hands them back as doubles; the caller
// decides what they mean.
Result<std::array<double, 4>> four_numbers(const json& v, const std::string& where) {
  if (!v.is_array() || v.size() != 4) return std::unexpected(fmt::format("{} must be [x, y, width, height]", where));
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!v[i].is_number()) return std::unexpected(fmt::format("{} must be [x, y, width, height]", where));
    out[i] = v[i].get<double>();
  }
  return out;
}

Result<std::string> text_member(const json& obj, const char* key, const std::string& where) {
  // A missing member reads as an empty string; a null member is not a string and fails.
  if (!obj.contains(key)) return std::string();
  if (!obj[key].is_string()) return std::unexpected(fmt::format("{}.{} must be a string", where, key));
  return obj[key].get<std::string>();
}

Result<std::uint64_t> count_member(const json& obj, const char* key, const std::string& where) {
  // A missing member reads as 0. Only non-negative integers pass, so -1 and 2.5 are both rejected.
  if (!obj.contains(key)) return 0;
  if (!obj[key].is_number_unsigned()) return std::unexpected(fmt::format("{}.{} must be a whole number", where, key));
  return obj[key].get<std::uint64_t>();
}

Result<bool> flag_member(const json& obj, const char* key, bool fallback, const std::string& where) {
  // The caller's fallback is used only when the member is absent; null fails.
  if (!obj.contains(key)) return fallback;
  if (!obj[key].is_boolean()) return std::unexpected(fmt::format("{}.{} must be true or false", where, key));
  return obj[key].get<bool>();
}

template <class E>
Result<E> operation_error(const json& v, const std::string& where) {
  // operation must be a string, and message, when present, must be one too; an absent message
  // leaves E's default. The doubled braces print literal braces.
  if (!v.is_object() || !v.contains("operation") || !v["operation"].is_string() ||
      (v.contains("message") && !v["message"].is_string()))
    return std::unexpected(fmt::format("{} must be {{\"operation\": \"…\", \"message\": \"…\"}}", where));
  E e;
  e.operation = v["operation"].get<std::string>();
  if (v.contains("message")) e.message = v["message"].get<std::string>();
  return e;
}

// Element trees are at most this deep in a fixture (the reader stops far earlier).
constexpr std::size_t kMaxFixtureDepth = 1000;

// Depth counts from 0 at the root and is checked before anything else is read, so the deepest
// accepted node is at depth 1000 and its child fails.
Result<std::shared_ptr<const SimElement>> element(const json& v, const std::string& where, std::size_t depth) {
  if (!v.is_object()) return std::unexpected(fmt::format("{} must be an element object", where));
  if (depth > kMaxFixtureDepth) return std::unexpected(fmt::format("{}: the tree is too deep", where));
  auto e = std::make_shared<SimElement>();
  if (v.contains("type")) {
    auto type = control_type(v["type"], where);
    if (!type) return std::unexpected(type.error());
    e->type = *type;
  }
  if (v.contains("rect")) {
    auto r = four_numbers(v["rect"], where + ".rect");
    if (!r) return std::unexpected(r.error());
    // Fixtures give [x, y, width, height] while bounds store edges, so [10, 20, 30, 40] becomes
    // left 10, top 20, right 40, bottom 60.
    e->bounds = ElementBounds{(*r)[0], (*r)[1], (*r)[0] + (*r)[2], (*r)[1] + (*r)[3]};
  }
  auto focus = flag_member(v, "focus", false, where);
  auto name = text_member(v, "name", where);
  auto class_name = text_member(v, "class", where);
  auto role = text_member(v, "role", where);
  // All four members are read before any is stored; the first failure in the order name, class,
  // role, focus is the one reported.
  for (const std::string* failure : {name ? nullptr : &name.error(), class_name ? nullptr : &class_name.error(),
                                     role ? nullptr : &role.error(), focus ? nullptr : &focus.error()})
    if (failure) return std::unexpected(*failure);
  e->focus = *focus;
  e->name = *name;
  e->class_name = *class_name;
  e->aria_role = *role;
  if (v.contains("children")) {
    if (!v["children"].is_array()) return std::unexpected(fmt::format("{}.children must be an array", where));
    for (std::size_t i = 0; i < v["children"].size(); ++i) {
      const json& c = v["children"][i];
      // A null child is kept as an empty slot, so the children list can hold null pointers.
      if (c.is_null()) {
        e->children.push_back(nullptr);
        continue;
      }
      auto child = element(c, fmt::format("{}.children[{}]", where, i), depth + 1);
      if (!child) return std::unexpected(child.error());
      e->children.push_back(std::move(*child));
    }
  }
  if (v.contains("child_count")) {
    auto n = count_member(v, "child_count", where);
    if (!n) return std::unexpected(n.error());
    // The claimed count is set independently of the children listed, so the two may disagree.
    e->claimed_children = static_cast<std::size_t>(*n);
  }
  // Runs after the values above are stored, so a failing read overrides any value the fixture also
  // gives; reset empties that field so the read has no value.
  if (v.contains("fail")) {
    if (!v["fail"].is_array()) return std::unexpected(fmt::format("{}.fail must be an array of read names", where));
    for (const json& f : v["fail"]) {
      // A non-string entry is printed as JSON, which never equals one of the names, so it ends in
      // the unknown-read error.
      const std::string read = f.is_string() ? f.get<std::string>() : f.dump();
      if (read == "type") e->type.reset();
      else if (read == "rect") e->bounds.reset();
      else if (read == "focus") e->focus.reset();
      else if (read == "name") e->name.reset();
      else if (read == "class") e->class_name.reset();
      else if (read == "role") e->aria_role.reset();
      else if (read == "children") e->children_fail = true;
      else return std::unexpected(fmt::format("{}.fail: unknown read {}", where, read));
    }
  }
  return std::shared_ptr<const SimElement>(std::move(e));
}

// Accepts only finite whole numbers inside the 32-bit signed range, so 1.5 and 2147483648 both
// fail.
Result<std::int32_t> pixel(double v, const std::string& where) {
  if (!std::isfinite(v) || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max() ||
      v != std::floor(v))
    return std::unexpected(fmt::format("{}: pixel values are whole 32-bit numbers", where));
  return static_cast<std::int32_t>(v);
}

// The outer result is a fixture error, and the inner one is the rect read the window will report,
// which an {"error": "…"} object scripts as a failure. An object whose error is not a string falls
// through to the four-number check and fails there.
Result<std::expected<WindowBounds, std::string>> window_rect(const json& v, const std::string& where) {
  if (v.is_object() && v.contains("error") && v["error"].is_string())
    return std::expected<WindowBounds, std::string>(std::unexpected(v["error"].get<std::string>()));
  auto r = four_numbers(v, where);
  if (!r) return std::unexpected(r.error());
  auto left = pixel((*r)[0], where);
  auto top = pixel((*r)[1], where);
  // Right and bottom are summed as doubles before the range check, so the far edge must fit too: x
  // 2147483640 with width 10 fails.
  auto right = pixel((*r)[0] + (*r)[2], where);
  auto bottom = pixel((*r)[1] + (*r)[3], where);
  for (const auto* p : {&left, &top, &right, &bottom})
    if (!*p) return std::unexpected(p->error());
  return std::expected<WindowBounds, std::string>(WindowBounds{*left, *top, *right, *bottom});
}

// Four bytes (blue, green, red, alpha) starting at `v[from]`.
Result<SimWindowCapture::Bgra> bgra(const json& v, std::size_t from, const std::string& where, std::string_view form) {
  SimWindowCapture::Bgra colour{};
  for (std::size_t i = 0; i < 4; ++i) {
    const json& b = v[from + i];
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
      return std::unexpected(fmt::format("{} must be {} bytes", where, form));
    colour[i] = b.get<std::uint8_t>();
  }
  return colour;
}

Result<SimWindowCapture::Look> look(const json& v, const std::string& where) {
  if (v.is_object() && v.contains("error") && v["error"].is_string())
    return SimWindowCapture::Look(std::unexpected(v["error"].get<std::string>()));
  // A bare four-byte array is a solid picture with no dots.
  if (v.is_array() && v.size() == 4) {
    auto colour = bgra(v, 0, where, "[b, g, r, a]");
    if (!colour) return std::unexpected(colour.error());
    return SimWindowCapture::Look(SimWindowCapture::Picture{*colour, {}});
  }
  if (!v.is_object() || !v.contains("colour") || !v["colour"].is_array() || v["colour"].size() != 4)
    return std::unexpected(fmt::format(
        "{} must be [b, g, r, a], {{\"colour\": [b, g, r, a], \"dots\": [[x, y, b, g, r, a], …]}} or {{\"error\": \"…\"}}",
        where));
  auto colour = bgra(v["colour"], 0, where + ".colour", "[b, g, r, a]");
  if (!colour) return std::unexpected(colour.error());
  SimWindowCapture::Picture picture{*colour, {}};
  // Missing dots mean none; a dots member that is not an array is caught by the check below.
  const json dots = v.value("dots", json::array());
  if (!dots.is_array()) return std::unexpected(fmt::format("{}.dots must be a list", where));
  for (std::size_t i = 0; i < dots.size(); ++i) {
    const json& d = dots[i];
    const std::string at = fmt::format("{}.dots[{}]", where, i);
    // Each dot is x and y, both whole numbers that fit 32 bits, followed by four colour bytes
    // starting at index 2.
    if (!d.is_array() || d.size() != 6 || !d[0].is_number_unsigned() || !d[1].is_number_unsigned() ||
        d[0].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max() ||
        d[1].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(fmt::format("{} must be [x, y, b, g, r, a]", at));
    auto c = bgra(d, 2, at, "[x, y, b, g, r, a]");
    if (!c) return std::unexpected(c.error());
    picture.dots.push_back({d[0].get<std::uint32_t>(), d[1].get<std::uint32_t>(), *c});
  }
  return SimWindowCapture::Look(std::move(picture));
}

Result<std::optional<OcrLine>> ocr_line(const json& v, const std::string& where) {
  // A null entry becomes an empty optional line in the script.
  if (v.is_null()) return std::optional<OcrLine>();
  if (!v.is_object()) return std::unexpected(fmt::format("{} must be a line object or null", where));
  OcrLine line;
  // An absent text becomes an empty string, while an explicit null leaves OcrLine's default. Words
  // below follow the same rule, with an empty list for absent.
  if (v.contains("text") && !v["text"].is_null()) {
    if (!v["text"].is_string()) return std::unexpected(fmt::format("{}.text must be a string or null", where));
    line.text = v["text"].get<std::string>();
  } else if (!v.contains("text")) {
    line.text = std::string();
  }
  if (v.contains("words") && !v["words"].is_null()) {
    if (!v["words"].is_array()) return std::unexpected(fmt::format("{}.words must be an array or null", where));
    line.words.emplace();
    for (std::size_t i = 0; i < v["words"].size(); ++i) {
      const json& w = v["words"][i];
      // Null words are kept as empty slots; others are four numbers narrowed to float.
      if (w.is_null()) {
        line.words->push_back(std::nullopt);
        continue;
      }
      auto box = four_numbers(w, fmt::format("{}.words[{}]", where, i));
      if (!box) return std::unexpected(box.error());
      line.words->push_back(OcrWordBox{static_cast<float>((*box)[0]), static_cast<float>((*box)[1]),
                                       static_cast<float>((*box)[2]), static_cast<float>((*box)[3])});
    }
  } else if (!v.contains("words")) {
    line.words.emplace();
  }
  return std::optional<OcrLine>(std::move(line));
}

Result<SimOcr::Script> ocr_script(const json& v) {
  SimOcr::Script script;
  // A missing or null ocr section gives the default Script, whose language list is not empty, so
  // an engine is offered.
  if (v.is_null()) return script;
  if (!v.is_object()) return std::unexpected(std::string("ocr must be an object"));
  if (v.contains("languages")) {
    if (!v["languages"].is_array()) return std::unexpected(std::string("ocr.languages must be an array of strings"));
    // A given list replaces the default entirely; an empty list leaves no languages and so no
    // engine.
    script.languages.clear();
    for (const json& l : v["languages"]) {
      if (!l.is_string()) return std::unexpected(std::string("ocr.languages must be an array of strings"));
      script.languages.push_back(l.get<std::string>());
    }
  }
  if (v.contains("max_dimension") && !v["max_dimension"].is_null()) {
    // The range is checked before narrowing, so larger values fail instead of wrapping.
    if (!v["max_dimension"].is_number_unsigned() || v["max_dimension"].get<std::uint64_t>() > UINT32_MAX)
      return std::unexpected(std::string("ocr.max_dimension must be a whole number or null"));
    script.max_dimension = v["max_dimension"].get<std::uint32_t>();
  }
  auto ms = count_member(v, "recognize_ms", "ocr");
  if (!ms) return std::unexpected(ms.error());
  script.recognize_time = std::chrono::milliseconds(*ms);
  if (v.contains("lines")) {
    if (!v["lines"].is_array()) return std::unexpected(std::string("ocr.lines must be an array"));
    for (std::size_t i = 0; i < v["lines"].size(); ++i) {
      auto line = ocr_line(v["lines"][i], fmt::format("ocr.lines[{}]", i));
      if (!line) return std::unexpected(line.error());
      script.lines.push_back(std::move(*line));
    }
  }
  // Lines and an error may both be given; both are stored, and the engine checks the failure
  // first.
  if (v.contains("error") && !v["error"].is_null()) {
    auto e = operation_error<OcrError>(v["error"], "ocr.error");
    if (!e) return std::unexpected(e.error());
    script.failure = std::move(*e);
  }
  return script;
}

}  // namespace

std::expected<std::shared_ptr<const SimElement>, std::string> sim_element_from_json(const json& node) {
  // The root's path in messages is "tree", at depth 0.
  return element(node, "tree", 0);
}

std::expected<void, std::string> load_screen_scene(const json& scene, const SimPlatform& sim) {
  // Each load replaces the whole screen state. A member left out clears its part: no windows, no
  // foreground, no open error, or the default recogniser.
  if (!scene.is_object()) return std::unexpected(std::string("a scene must be an object"));
  std::vector<SimForeground::DesktopWindow> windows;
  std::map<std::uint64_t, SimAccessibility::WindowTree> trees;
  std::map<std::uint64_t, SimWindowCapture::Look> looks;
  std::optional<ForegroundWindow> foreground;
  std::map<std::uint64_t, std::optional<std::int64_t>> pids;

  const json& list = scene.contains("windows") ? scene["windows"] : json::array();
  if (!list.is_array()) return std::unexpected(std::string("windows must be an array"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& w = list[i];
    const std::string where = fmt::format("windows[{}]", i);
    if (!w.is_object() || !w.contains("id") || !w["id"].is_number_unsigned())
      return std::unexpected(fmt::format("{} must be an object with a whole-number id", where));
    SimForeground::DesktopWindow d;
    d.info.id = w["id"].get<std::uint64_t>();
    // Both maps gain an entry for every window read so far, so an id seen earlier is caught here.
    if (trees.contains(d.info.id) || pids.contains(d.info.id))
      return std::unexpected(fmt::format("{}: id {} is used twice", where, d.info.id));
    auto title = text_member(w, "title", where);
    if (!title) return std::unexpected(title.error());
    d.info.title = *title;
    // A null exe is allowed and leaves the path unset, unlike title, which must be a string when
    // present.
    if (w.contains("exe") && !w["exe"].is_null()) {
      if (!w["exe"].is_string()) return std::unexpected(fmt::format("{}.exe must be a string or null", where));
      d.info.exe_path = w["exe"].get<std::string>();
    }
    if (w.contains("rect")) {
      auto r = window_rect(w["rect"], where + ".rect");
      if (!r) return std::unexpected(r.error());
      d.info.rect = *r;
    }
    // Windows are visible and not minimised unless the fixture says otherwise.
    auto visible = flag_member(w, "visible", true, where);
    auto minimised = flag_member(w, "minimised", false, where);
    if (!visible) return std::unexpected(visible.error());
    if (!minimised) return std::unexpected(minimised.error());
    d.visible = *visible;
    d.info.minimised = *minimised;
    std::optional<std::int64_t> pid;
    // Any JSON integer is taken, negative ones included; a missing pid stays empty.
    if (w.contains("pid")) {
      if (!w["pid"].is_number_integer()) return std::unexpected(fmt::format("{}.pid must be a whole number", where));
      pid = w["pid"].get<std::int64_t>();
    }
    // Stored even when empty, so the id counts as used and the foreground lookup below finds it.
    pids[d.info.id] = pid;

    // Every window gets a tree entry, left empty when no tree, error or woken tree is given.
    SimAccessibility::WindowTree t;
    if (w.contains("tree") && !w["tree"].is_null()) {
      auto tree = element(w["tree"], where + ".tree", 0);
      if (!tree) return std::unexpected(tree.error());
      t.tree = *tree;
    }
    if (w.contains("tree_error") && !w["tree_error"].is_null()) {
      auto e = operation_error<AccessibilityError>(w["tree_error"], where + ".tree_error");
      if (!e) return std::unexpected(e.error());
      t.failure = std::move(*e);
    }
    if (w.contains("woken_tree") && !w["woken_tree"].is_null()) {
      auto tree = element(w["woken_tree"], where + ".woken_tree", 0);
      if (!tree) return std::unexpected(tree.error());
      t.woken_tree = *tree;
    }
    // All three counts default to 0 and become a widget count and two durations in milliseconds.
    auto widgets = count_member(w, "render_widgets", where);
    auto woken_after = count_member(w, "woken_after_ms", where);
    auto snapshot_ms = count_member(w, "snapshot_ms", where);
    for (const auto* n : {&widgets, &woken_after, &snapshot_ms})
      if (!*n) return std::unexpected(n->error());
    t.render_widgets = static_cast<std::size_t>(*widgets);
    t.woken_after = std::chrono::milliseconds(*woken_after);
    t.snapshot_time = std::chrono::milliseconds(*snapshot_ms);
    trees[d.info.id] = std::move(t);

    // Only windows with a capture member get a look; the others have no entry in the map.
    if (w.contains("capture")) {
      auto l = look(w["capture"], where + ".capture");
      if (!l) return std::unexpected(l.error());
      looks[d.info.id] = *l;
    }
    windows.push_back(std::move(d));
  }

  // The foreground must name a listed window; its title and pid are copied from that window's
  // entry.
  if (scene.contains("foreground") && !scene["foreground"].is_null()) {
    if (!scene["foreground"].is_number_unsigned()) return std::unexpected(std::string("foreground must be a window id or null"));
    const auto id = scene["foreground"].get<std::uint64_t>();
    auto it = std::find_if(windows.begin(), windows.end(), [id](const auto& d) { return d.info.id == id; });
    if (it == windows.end()) return std::unexpected(fmt::format("foreground: no window {}", id));
    foreground = ForegroundWindow{id, it->info.title, pids[id]};
  }

  std::optional<AccessibilityError> open_error;
  if (scene.contains("accessibility") && !scene["accessibility"].is_null()) {
    const json& a = scene["accessibility"];
    if (!a.is_object()) return std::unexpected(std::string("accessibility must be an object"));
    if (a.contains("open_error") && !a["open_error"].is_null()) {
      auto e = operation_error<AccessibilityError>(a["open_error"], "accessibility.open_error");
      if (!e) return std::unexpected(e.error());
      open_error = std::move(*e);
    }
  }
  // A missing ocr member is passed as JSON null, which ocr_script turns into the default script.
  auto script = ocr_script(scene.contains("ocr") ? scene["ocr"] : json());
  if (!script) return std::unexpected(script.error());

  // Nothing above touches the platform; these six calls run only after every part has parsed.
  sim.foreground->set_desktop_windows(std::move(windows));
  sim.foreground->set_window(std::move(foreground));
  sim.accessibility->set_trees(std::move(trees));
  sim.accessibility->fail_open(std::move(open_error));
  sim.capture->set_looks(std::move(looks));
  sim.ocr->set_script(std::move(*script));
  return {};
}

}  // namespace korva::platform::sim

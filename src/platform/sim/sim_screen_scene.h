// Screen scenes for the stand-ins: one JSON document describes the desktop's
// top-level windows (title, rectangle, program, visibility, minimised), which
// one is in front, each window's accessibility tree (with failing reads,
// render widgets and the tree that appears once they are woken), how each
// window looks when captured, and what the text recogniser finds. Tests and
// the harness's control lines load the same fixtures.
//
//   {"foreground": 7,
//    "windows": [{"id": 7, "title": "@alice - Chat", "exe": "C:\\Apps\\Chat.exe", "pid": 70,
//                 "rect": [0, 0, 800, 600], "visible": true, "minimised": false,
//                 "tree": NODE, "tree_error": {"operation": "…", "message": "…"},
//                 "render_widgets": 1, "woken_tree": NODE, "woken_after_ms": 120, "snapshot_ms": 0,
//                 "capture": [240, 240, 240, 255] | {"error": "PrintWindow failed"}
//                            | {"colour": [0, 0, 0, 255], "dots": [[x, y, b, g, r, a], …]}}],
//    "accessibility": {"open_error": {"operation": "CUIAutomation", "message": "…"}},
//    "ocr": {"languages": ["en"], "max_dimension": 10000, "recognize_ms": 0,
//            "lines": [{"text": "Hello", "words": [[10, 20, 40, 12], null]}, null],
//            "error": {"operation": "RecognizeAsync", "message": "…"}}}
//
// A capture is one colour (blue, green, red, alpha) over the whole window,
// with single pixels ("dots") painted over it. Windows are listed top-most
// first. Rectangles are [x, y, width, height] (a window's may be
// {"error": "…"}). NODE is
//   {"type": "ListItem", "name": "…", "class": "…", "role": "…", "rect": [x, y, w, h],
//    "focus": false, "children": [NODE | null, …], "child_count": N,
//    "fail": ["type", "rect", "focus", "name", "class", "role", "children"]}
// where a null child cannot be fetched, "child_count" claims more children
// than listed (fetching those fails), and "fail" lists the reads that fail.
// "type" is a `platform::ControlType` name. Everything but a window's id may
// be left out.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/sim/sim_platform.h"

namespace korva::platform::sim {

// Replaces the windows, the foreground window, the trees, the looks and the
// recogniser's script with the scene's. Nothing changes when the scene is
// malformed; the error says where.
std::expected<void, std::string> load_screen_scene(const nlohmann::json& scene, const SimPlatform& sim);

// One element tree of a scene.
std::expected<std::shared_ptr<const SimElement>, std::string> sim_element_from_json(const nlohmann::json& node);

}  // namespace korva::platform::sim

// A plain snapshot of another application's accessibility tree and the rules
// that turn one message element of it into a message: its text without the
// interface around it (menus, tool bars, reactions, quoted replies), its
// sender when the element names one, and whether the user wrote it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crosslang/screen_message.h"
#include "platform/cached_element.h"

namespace korva::crosslang {

// Limits of one snapshot: the root is depth 0. Child fetches that fail count
// against their own limit, so an element claiming a vast number of children
// that cannot be fetched ends the walk as surely as a vast tree does.
inline constexpr std::size_t kMaxSnapshotNodes = 12000;
inline constexpr std::size_t kMaxSnapshotDepth = 200;
inline constexpr std::size_t kMaxFailedChildFetches = 12000;
// Message walks go no deeper than this below a message element.
inline constexpr std::size_t kMaxFragmentDepth = 257;

enum class NodeKind { Window, Document, List, ListItem, DataItem, Group, Text, Edit, Button, Hyperlink, Image, Menu, Other };

NodeKind node_kind(platform::ControlType type);

// One element of the snapshot; owns its children.
struct UiaNode {
  std::string name;
  std::string class_name;
  std::string aria_role;
  std::vector<UiaNode> children;
  Rect rect;
  bool has_focus = false;
  NodeKind kind = NodeKind::Other;
  bool operator==(const UiaNode&) const = default;
};

// What one snapshot has used of its limits so far (start from zero).
struct SnapshotCounter {
  std::size_t nodes = 0;           // nodes built
  std::size_t failed_fetches = 0;  // children that could not be fetched
};

// The snapshot of `element` and its cached descendants. No more than
// kMaxSnapshotNodes are built, children are read only down to
// kMaxSnapshotDepth, and no child is asked for once kMaxFailedChildFetches
// fetches have failed. A failed read takes its default (Other, the zero box,
// no focus, empty text) and a child that cannot be fetched is skipped. An edit
// field keeps only its box, focus and kind: what the user is typing is never
// read.
UiaNode build_node(const platform::CachedElement& element, std::size_t depth, SnapshotCounter& counter);

// Whether `child` of `container` is one message: a list or data item, a row,
// article or list-item role, or a group, text or other element of a list-like
// container.
bool is_message_node(const UiaNode& child, const UiaNode& container);

// Menus, tool bars and rows of action buttons.
bool is_chrome_container(const UiaNode& node);
// The node or a node below it is a button labelled "Edit" in one of the known languages.
bool has_edit_label(const UiaNode& node);
// The normalised name of the first button or image (pre-order) named only by an emoji.
std::optional<std::string> first_emoji_label(const UiaNode& node);

// The working state while one message element is read.
struct FragmentCollector {
  std::vector<TextPiece> fragments;  // in document order
  std::optional<std::string> author;
  bool own = false;
  bool closed = false;  // a plain button after the text ended the body
};

// Appends the normalised text with its box unless the collector is closed or
// the text is blank.
void add_fragment(FragmentCollector& collector, std::string_view text, const Rect& rect);
void collect_fragments(const UiaNode& node, FragmentCollector& collector, std::size_t depth);

// The message of one message element: its lines cleaned and joined (pieces of
// one visual line with a space unless punctuation follows, lines with a line
// feed), its sender and whether it is the user's own; none when no text is left.
std::optional<MessageCandidate> message_from_node(const UiaNode& node);

}  // namespace korva::crosslang

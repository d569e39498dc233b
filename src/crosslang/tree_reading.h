// The accessibility road of a read: one cached snapshot of the window's tree
// (retaken while a Chromium-based window wakes its accessibility), then the
// part of it that holds the chat: the largest document, the field the user
// types in, and the container whose children read best as messages, or,
// when no container has any, the loose texts laid out by `clean_messages`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "crosslang/screen_reading.h"
#include "crosslang/uia_node.h"
#include "platform/accessibility.h"

namespace korva::crosslang {

// The Chromium wake: snapshots are retaken this often, for at most this long
// after the first one.
inline constexpr std::chrono::milliseconds kWakePollInterval{60};
inline constexpr std::chrono::milliseconds kWakeWaitLimit{800};
// Loose texts are collected no deeper than this.
inline constexpr std::size_t kMaxTextPieceDepth = 256;

// The node and all its descendants.
std::size_t subtree_size(const UiaNode& node);

// Some Document holds more than 3 nodes and covers at least a quarter of the
// root (any Document when the root's box is not valid).
bool tree_looks_populated(const UiaNode& root);

// The largest Document (by area) that has children and more than 3 nodes; the
// first met in pre-order wins a tie. Null when there is none.
const UiaNode* largest_document(const UiaNode& root);

// The field the user types in: among the edit fields with a valid box that are
// at least a fifth of `frame`'s width and centred in its lower 60 % (any edit
// field when the frame is not valid), the focused one (the last in pre-order),
// else the lowest (the first met wins a tie). Null when none qualifies.
const UiaNode* find_compose_box(const UiaNode& node, const Rect& frame);

struct ContainerChoice {
  std::vector<MessageCandidate> candidates;
  Rect rect;
  double score = 0.0;
};

// Scores `node` and every node below it (pre-order) as the container of the
// messages and keeps the best in `best`: a later container replaces it only
// with a strictly higher score. A container's score grows with its number of
// messages and their length (short ones count 0.3), doubles for a "feed" or
// "log" role, and depends on how it lines up with the compose field: a
// container over at least half of the field's width counts 3 times, one beside
// it half, and one starting below it a tenth more.
void pick_message_container(const UiaNode& node, const std::optional<Rect>& compose,
                            std::optional<ContainerChoice>& best);

// The loose texts of the leaves below `node` with their boxes; edit fields,
// buttons, images, interface chrome and anything below kMaxTextPieceDepth
// contribute nothing.
void collect_text_pieces(const UiaNode& node, std::vector<TextPiece>& pieces, std::size_t depth);

// What the tree says about the chat.
struct TreeMessages {
  std::size_t node_count = 0;
  std::optional<Rect> compose_rect;
  std::optional<std::string> document_title;
  std::optional<Rect> document_rect;  // the chosen document's box, when valid
  std::vector<MessageCandidate> messages;
  Rect area;
};
TreeMessages messages_from_tree(const UiaNode& root);

// One snapshot of `window`, retaken every kWakePollInterval after waking the
// window's render widgets while the tree does not look populated, until
// kWakeWaitLimit has passed since the first or `deadline` comes. The error of
// a failed set-up or snapshot (a window that is gone is `TargetNotFound`).
struct AccessibilitySnapshot {
  UiaNode root;
  SteadyTime started;  // before the reader was opened
};
std::expected<AccessibilitySnapshot, ContextError> take_accessibility_snapshot(platform::Accessibility& accessibility,
                                                                               Clock& clock, std::uint64_t window,
                                                                               SteadyTime deadline);

// The reading's error for a failure of the accessibility framework.
ContextError accessibility_error(const platform::AccessibilityError& error);

}  // namespace korva::crosslang

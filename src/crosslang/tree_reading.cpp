/*
 * Reads one window's accessibility tree and picks out the chat in it. take_accessibility_snapshot
 * opens a reader and builds the tree. If no sizeable Document shows up, it wakes the window's
 * render widgets and rereads until the tree looks populated or the wait runs out.
 * messages_from_tree then works inside the largest document: it finds the compose field and scores
 * every node as a message container against that field. When no node yields a single message, it
 * falls back to loose leaf texts laid out by clean_messages. The pre-order helpers walk with an
 * explicit stack; only the loose-text collection recurses, and it is capped at kMaxTextPieceDepth.
 */
#include "crosslang/tree_reading.h"

#include <algorithm>
#include <unordered_map>

#include "base/log.h"
#include "base/text.h"
#include "crosslang/clean_messages.h"
#include "crosslang/screen_text.h"

namespace korva::crosslang {

namespace {

// Containers whose messages average fewer characters than this are likely
// lists of names or buttons, not a conversation.
constexpr double kShortMessageChars = 8.0;
// Weights of pick_message_container's score: short-message containers keep 0.3 of their base, each
// message adds at most 4 units of 60 characters, and the role and compose-field factors multiply
// the result.
constexpr double kShortMessageFactor = 0.3;
constexpr double kCharsPerMessageUnit = 60.0;
constexpr double kMaxUnitsPerMessage = 4.0;
constexpr double kConversationRoleFactor = 2.0;
constexpr double kOverComposerFactor = 3.0;
constexpr double kBesideComposerFactor = 0.5;
constexpr double kBelowComposerFactor = 0.1;
constexpr double kMinComposerShare = 0.2;       // of the frame's width
constexpr double kComposerCentreShare = 0.4;    // of the frame's height, from its top
constexpr double kPopulatedDocumentShare = 0.25;
constexpr std::size_t kMinDocumentNodes = 4;    // more than 3

// Every node of the tree in pre-order, without recursion.
std::vector<const UiaNode*> pre_order(const UiaNode& root) {
  std::vector<const UiaNode*> out;
  std::vector<const UiaNode*> stack{&root};
  while (!stack.empty()) {
    const UiaNode* node = stack.back();
    stack.pop_back();
    out.push_back(node);
    // Children are pushed in reverse so the first child is popped first, which keeps document
    // order.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

// The subtree size of every node, from one pre-order list.
std::unordered_map<const UiaNode*, std::size_t> subtree_sizes(const std::vector<const UiaNode*>& nodes) {
  std::unordered_map<const UiaNode*, std::size_t> sizes;
  sizes.reserve(nodes.size());
  // Walks the pre-order list backwards so every child, which follows its parent in that list,
  // already has its size; sizes.at would throw otherwise. A root with two leaf children gives 1,
  // 1, then 1+1+1 = 3.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    std::size_t size = 1;
    for (const UiaNode& child : (*it)->children) size += sizes.at(&child);
    sizes.emplace(*it, size);
  }
  return sizes;
}

// A negative width or height counts as zero, so a box of -10 by -5 has area 0 rather than 50.
double clamped_area(const Rect& r) { return std::max(r.width, 0.0) * std::max(r.height, 0.0); }

// The two failures stay distinct: a reader error is mapped through accessibility_error, while a
// success without an element is a plain error. A fresh counter gives each read the full snapshot
// limits.
std::expected<UiaNode, ContextError> read_tree(platform::AccessibilityReader& reader, std::uint64_t window) {
  auto element = reader.snapshot(window);
  if (!element) return std::unexpected(accessibility_error(element.error()));
  if (!*element) return std::unexpected(ContextError::other("ElementFromHandleBuildCache: no element was returned"));
  SnapshotCounter counter;
  return build_node(**element, 0, counter);
}

}  // namespace

// Only a window that is gone becomes TargetNotFound; every other kind keeps the framework's
// display text.
ContextError accessibility_error(const platform::AccessibilityError& error) {
  if (error.kind == platform::AccessibilityError::Kind::WindowGone)
    return ContextError::of(ContextError::Kind::TargetNotFound);
  return ContextError::other(error.display());
}

std::size_t subtree_size(const UiaNode& node) { return pre_order(node).size(); }

bool tree_looks_populated(const UiaNode& root) {
  const std::vector<const UiaNode*> nodes = pre_order(root);
  const auto sizes = subtree_sizes(nodes);
  const double root_area = clamped_area(root.rect);
  for (const UiaNode* node : nodes) {
    // A Document qualifies only with at least kMinDocumentNodes nodes, itself included. Example: a
    // 1000 by 800 root has area 800000, so a 500 by 400 document (200000) is exactly a quarter and
    // counts.
    if (node->kind != NodeKind::Document || sizes.at(node) < kMinDocumentNodes) continue;
    // With no valid root box there is no area to compare against, so any qualifying document is
    // enough.
    if (!root.rect.valid() || clamped_area(node->rect) >= kPopulatedDocumentShare * root_area) return true;
  }
  return false;
}

const UiaNode* largest_document(const UiaNode& root) {
  const std::vector<const UiaNode*> nodes = pre_order(root);
  const auto sizes = subtree_sizes(nodes);
  const UiaNode* best = nullptr;
  double best_area = 0.0;
  for (const UiaNode* node : nodes) {
    if (node->kind != NodeKind::Document || node->children.empty() || sizes.at(node) < kMinDocumentNodes) continue;
    const double area = clamped_area(node->rect);
    // The `!best` test lets a first document of zero area win, and the strict comparison keeps the
    // earlier one on a tie.
    if (!best || area > best_area) {
      best = node;
      best_area = area;
    }
  }
  return best;
}

const UiaNode* find_compose_box(const UiaNode& node, const Rect& frame) {
  const UiaNode* focused = nullptr;
  const UiaNode* lowest = nullptr;
  for (const UiaNode* n : pre_order(node)) {
    if (n->kind != NodeKind::Edit || !n->rect.valid()) continue;
    // Width must be at least a fifth of the frame, and the box's vertical centre must sit at or
    // below 40 % of the frame's height. With a frame at y 0 and height 1000, an edit at y 350 with
    // height 100 centres at 400 and qualifies.
    const bool qualifies = !frame.valid() || (n->rect.width >= kMinComposerShare * frame.width &&
                                              n->rect.y + 0.5 * n->rect.height >= frame.y + kComposerCentreShare * frame.height);
    if (!qualifies) continue;
    // Each later focused field overwrites the earlier one, while the strict comparison below keeps
    // the first of equally low fields.
    if (n->has_focus) focused = n;
    if (!lowest || n->rect.bottom() > lowest->rect.bottom()) lowest = n;
  }
  return focused ? focused : lowest;
}

void pick_message_container(const UiaNode& node, const std::optional<Rect>& compose,
                            std::optional<ContainerChoice>& best) {
  // Every node, `node` included, is tried as a container, and all its children are read as
  // messages each time.
  for (const UiaNode* n : pre_order(node)) {
    std::vector<MessageCandidate> candidates;
    for (const UiaNode& child : n->children) {
      if (!is_message_node(child, *n)) continue;
      if (std::optional<MessageCandidate> m = message_from_node(child)) candidates.push_back(std::move(*m));
    }
    if (candidates.empty()) continue;
    const double count = static_cast<double>(candidates.size());
    double chars = 0.0;
    for (const MessageCandidate& m : candidates) chars += static_cast<double>(text::char_count(m.text));
    // Characters count in units of 60, capped at 4 units per message, plus one per message. Three
    // messages totalling 600 characters give min(10, 12) + 3 = 13, and a "log" role makes that 26.
    const double base = std::min(chars / kCharsPerMessageUnit, kMaxUnitsPerMessage * count) + count;
    // Five messages of 6 characters give 30/60 + 5 = 5.5; their average of 6 is under 8, so the
    // score is 1.65.
    double score = chars / count < kShortMessageChars ? kShortMessageFactor * base : base;
    const std::string role = text::ascii_lower(n->aria_role);
    if (role == "feed" || role == "log") score *= kConversationRoleFactor;
    if (n->rect.valid() && compose) {
      // The share of the compose field's width that the container covers horizontally; the divisor
      // is at least 1 so a zero-width field cannot divide by zero. A container spanning x 0 to 800
      // over a field from 100 to 700 covers 600/600 = 1 and counts 3 times; shares strictly
      // between 0 and 0.5 leave the score unchanged.
      const double overlap = std::max(0.0, std::min(n->rect.right(), compose->right()) - std::max(n->rect.x, compose->x)) /
                             std::max(compose->width, 1.0);
      if (overlap >= 0.5) score *= kOverComposerFactor;
      else if (overlap <= 0.0) score *= kBesideComposerFactor;
      // A container starting at or below the field's bottom, with one pixel of tolerance, is
      // multiplied by 0.1, on top of any overlap factor.
      if (n->rect.y >= compose->bottom() - 1.0) score *= kBelowComposerFactor;
    }
    // A tie never replaces a choice, including one already in `best` when the call begins.
    if (!best || score > best->score) best = ContainerChoice{std::move(candidates), n->rect, score};
  }
}

void collect_text_pieces(const UiaNode& node, std::vector<TextPiece>& pieces, std::size_t depth) {
  // Edits, buttons and images are dropped together with everything below them.
  if (node.kind == NodeKind::Edit || node.kind == NodeKind::Button || node.kind == NodeKind::Image) return;
  if (depth > kMaxTextPieceDepth || is_chrome_container(node)) return;
  // Inner nodes contribute only through their leaves; their own names are ignored.
  if (!node.children.empty()) {
    for (const UiaNode& child : node.children) collect_text_pieces(child, pieces, depth + 1);
    return;
  }
  std::string text = normalize_text(node.name);
  // A leaf with blank text or without a valid box adds nothing.
  if (!text.empty() && node.rect.valid()) pieces.push_back(TextPiece{std::move(text), node.rect});
}

TreeMessages messages_from_tree(const UiaNode& root) {
  TreeMessages out;
  // The count covers the whole window tree, not just the chosen document.
  out.node_count = subtree_size(root);
  const UiaNode* document = largest_document(root);
  // Scoring and compose search stay inside the document, so panels outside it cannot compete.
  const UiaNode& scoring_root = document ? *document : root;
  if (document) {
    std::string title = normalize_text(document->name);
    if (!title.empty()) out.document_title = std::move(title);
    if (document->rect.valid()) out.document_rect = document->rect;
  }
  // When the root's box is not valid, the document's box stands in. If that is not valid either,
  // find_compose_box accepts any edit field.
  const Rect frame = root.rect.valid() ? root.rect : scoring_root.rect;
  if (const UiaNode* compose = find_compose_box(scoring_root, frame)) out.compose_rect = compose->rect;

  std::optional<ContainerChoice> choice;
  // Without a compose field the container scores get no alignment factors.
  pick_message_container(scoring_root, out.compose_rect, choice);
  if (choice) {
    out.messages = std::move(choice->candidates);
    out.area = choice->rect;
    return out;
  }
  std::vector<TextPiece> pieces;
  collect_text_pieces(scoring_root, pieces, 0);
  // The loose texts are laid out against the document's box when it is valid, else against the
  // frame.
  CleanedMessages cleaned = clean_messages(pieces, out.document_rect.value_or(frame), out.compose_rect);
  out.messages = std::move(cleaned.messages);
  out.area = cleaned.column;
  return out;
}

std::expected<AccessibilitySnapshot, ContextError> take_accessibility_snapshot(platform::Accessibility& accessibility,
                                                                               Clock& clock, std::uint64_t window,
                                                                               SteadyTime deadline) {
  // `started` is taken before the reader opens. The wake wait counts from `tree_started`, so the
  // time spent opening the reader does not shorten it.
  const SteadyTime started = clock.now();
  auto reader = accessibility.open_reader();
  if (!reader) return std::unexpected(accessibility_error(reader.error()));
  if (!*reader) return std::unexpected(ContextError::other("CUIAutomation: no automation object"));

  const SteadyTime tree_started = clock.now();
  auto root = read_tree(**reader, window);
  if (!root) return std::unexpected(root.error());
  // A tree that is populated on the first read is returned without waking anything.
  if (tree_looks_populated(*root)) return AccessibilitySnapshot{std::move(*root), started};

  const std::vector<std::uint64_t> widgets = (*reader)->render_widgets(window);
  // Without render widgets there is nothing to wake, so the sparse tree is returned as it is.
  if (widgets.empty()) return AccessibilitySnapshot{std::move(*root), started};
  (*reader)->wake(widgets);
  log::debug(kContextWindowsTarget, "korva context: woke Chromium accessibility on {} widget(s)", widgets.size());

  // The wait ends at whichever comes first: the caller's deadline or 800 ms after the first read
  // began.
  const SteadyTime wait_deadline = std::min(deadline, tree_started + kWakeWaitLimit);
  // The loop sleeps only if one more interval still ends before the wait deadline. Counting from
  // 0, retakes happen near 60, 120 and so on, and no sleep starts at or after 740 ms.
  while (clock.now() + kWakePollInterval < wait_deadline) {
    clock.sleep_for(kWakePollInterval);
    auto again = read_tree(**reader, window);
    if (!again) return std::unexpected(again.error());
    *root = std::move(*again);
    if (tree_looks_populated(*root)) {
      log::debug(kContextWindowsTarget, "korva context: Chromium accessibility on after {} ms",
                 whole_ms_between(tree_started, clock.now()));
      break;
    }
  }
  return AccessibilitySnapshot{std::move(*root), started};
}

}  // namespace korva::crosslang

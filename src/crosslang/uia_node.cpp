/*
 * Builds the UiaNode snapshot from cached platform elements and reads one message element into a
 * MessageCandidate. build_node copies kind, box, focus and texts recursively under one shared
 * SnapshotCounter. message_from_node runs collect_fragments over the element's children, which
 * routes each node by kind. Chrome containers only mark the message as the user's own through an
 * edit button. Headings, leading name links and leading buttons can name the sender, emoji buttons
 * and images add their label, and a plain button after text closes the body. The collected
 * fragments are then cleaned, grouped into visual lines by vertical centre, joined and truncated.
 */
#include "crosslang/uia_node.h"

#include <array>
#include <cmath>

#include "base/text.h"
#include "crosslang/line_rules.h"
#include "crosslang/screen_text.h"

namespace korva::crosslang {

namespace {

using platform::ControlType;

// Class names of what is part of a message element but not its text.
constexpr std::array<std::string_view, 7> kChromeClassWords{
    "systemmessage", "embed", "attachment", "reaction", "repliedmessage", "repliedtext", "threadpreview"};

// Button labels that offer to edit a message, so the user wrote it.
constexpr std::array<std::string_view, 20> kEditLabels{
    "edit",          "editar",          "edytuj",          "編集",
    "编辑",          "編輯",            "수정",            "modifier",
    "modifica",      "bewerken",        "düzenle",         "bearbeiten",
    "edit message",  "editar mensaje",  "editar mensagem", "изменить",
    "modifica messaggio", "modifier le message", "nachricht bearbeiten", "редактировать"};

// Roles are compared after ASCII lowering. A message role makes a child a message by itself, a
// list role only makes group, text or other children messages, and a chrome role excludes a whole
// subtree.
constexpr std::array<std::string_view, 3> kMessageRoles{"row", "article", "listitem"};
constexpr std::array<std::string_view, 6> kListRoles{"log", "list", "feed", "grid", "table", "treegrid"};
constexpr std::array<std::string_view, 3> kChromeRoles{"menu", "toolbar", "menubar"};

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (s == w) return true;
  return false;
}

// Texts from another process may be anything; the snapshot keeps valid UTF-8.
std::string snapshot_text(const std::optional<std::string>& text) {
  // Missing text reads as empty; invalid UTF-8 is converted lossily rather than dropped.
  if (!text) return {};
  return text::is_valid_utf8(*text) ? *text : text::lossy_utf8(*text);
}

bool is_heading(const UiaNode& node) { return text::ascii_lower(node.aria_role) == "heading"; }

bool has_chrome_class_word(const UiaNode& node) {
  // A substring of the lowered class name is enough, so "MessageAttachmentWrapper" matches
  // "attachment".
  std::string lowered = text::ascii_lower(node.class_name);
  for (std::string_view w : kChromeClassWords)
    if (lowered.find(w) != std::string::npos) return true;
  return false;
}

bool is_button_like(const UiaNode& node) {
  // A group or other element wrapping exactly one button also counts, so wrapped buttons count
  // toward is_chrome_container.
  if (node.kind == NodeKind::Button) return true;
  return (node.kind == NodeKind::Group || node.kind == NodeKind::Other) && node.children.size() == 1 &&
         node.children.front().kind == NodeKind::Button;
}

bool is_edit_button(const UiaNode& node) {
  // The trimmed, lowered label must equal a known label exactly: "Edit message" matches, "Edit
  // this" does not.
  return node.kind == NodeKind::Button && is_one_of(text::to_lower(text::trim(node.name)), kEditLabels);
}

// Pre-order walk without recursion, so a hand-built tree of any depth is safe;
// stops when `visit` answers true.
template <class Visit>
const UiaNode* find_pre_order(const UiaNode& root, Visit visit) {
  std::vector<const UiaNode*> stack{&root};
  while (!stack.empty()) {
    const UiaNode* node = stack.back();
    stack.pop_back();
    if (visit(*node)) return node;
    // Reverse pushing keeps document order, so the first match in pre-order is returned.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
  }
  return nullptr;
}

bool on_same_line(const Rect& a, const Rect& b) {
  // A box that is not valid on either side counts as the same line. Otherwise the centres must
  // differ by less than half the taller height: centres 100 and 108 with heights 20 and 18 differ
  // by 8, which is under 10.
  if (!a.valid() || !b.valid()) return true;
  return std::abs(a.centre_y() - b.centre_y()) < std::max(a.height, b.height) / 2.0;
}

// Punctuation that attaches to the text before it.
bool starts_attached(std::string_view s) {
  static constexpr std::array<std::string_view, 8> kMarks{"!", ",", ".", ";", "?", ":", "\u2026", ")"};
  for (std::string_view m : kMarks)
    if (s.starts_with(m)) return true;
  return false;
}

// Rule for text elements and headings: a first child that is a name link the
// element's own text starts with makes the element a sender header.
bool take_sender_link(const UiaNode& node, FragmentCollector& c) {
  // Only the first child with non-blank text is examined; it returns either way. With a first link
  // "Alice" and element text "Alice 10:02 hi", Alice becomes the sender. Because true is returned,
  // the caller then skips the element's text, even when a sender was already set.
  for (const UiaNode& child : node.children) {
    std::string t = normalize_text(child.name);
    if (t.empty()) continue;
    bool link = child.kind == NodeKind::Button || child.kind == NodeKind::Hyperlink;
    if (link && looks_like_name(t) && normalize_text(node.name).starts_with(t)) {
      if (!c.author) c.author = std::move(t);
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace

// Control types not listed below all map to Other.
NodeKind node_kind(ControlType type) {
  switch (type) {
    case ControlType::Window: return NodeKind::Window;
    case ControlType::Document: return NodeKind::Document;
    case ControlType::List: case ControlType::DataGrid: case ControlType::Table: return NodeKind::List;
    case ControlType::ListItem: case ControlType::TreeItem: return NodeKind::ListItem;
    case ControlType::DataItem: return NodeKind::DataItem;
    case ControlType::Group: case ControlType::Pane: return NodeKind::Group;
    case ControlType::Text: return NodeKind::Text;
    case ControlType::Edit: return NodeKind::Edit;
    case ControlType::Button: case ControlType::SplitButton: return NodeKind::Button;
    case ControlType::Hyperlink: return NodeKind::Hyperlink;
    case ControlType::Image: return NodeKind::Image;
    case ControlType::Menu: case ControlType::MenuBar: case ControlType::ToolBar: return NodeKind::Menu;
    default: return NodeKind::Other;
  }
}

UiaNode build_node(const platform::CachedElement& element, std::size_t depth, SnapshotCounter& counter) {
  // The node is counted before anything is read, so it counts toward the limit even if every read
  // fails.
  ++counter.nodes;
  UiaNode node;
  if (std::optional<ControlType> type = element.control_type()) node.kind = node_kind(*type);
  if (std::optional<platform::ElementBounds> b = element.bounding_rectangle())
    node.rect = Rect{b->left, b->top, b->right - b->left, b->bottom - b->top};
  node.has_focus = element.has_keyboard_focus().value_or(false);
  // An edit returns before its name or children are read, which keeps the user's typing out of the
  // snapshot.
  if (node.kind == NodeKind::Edit) return node;
  node.name = snapshot_text(element.name());
  node.class_name = snapshot_text(element.class_name());
  node.aria_role = snapshot_text(element.aria_role());
  // At the depth limit the node is kept but its children are not read.
  if (depth >= kMaxSnapshotDepth) return node;
  std::optional<std::size_t> count = element.cached_child_count();
  if (!count) return node;
  // The limits are checked before each child. Because the counter is shared across the whole
  // recursion, a large early subtree leaves later siblings fewer nodes.
  for (std::size_t i = 0;
       i < *count && counter.nodes < kMaxSnapshotNodes && counter.failed_fetches < kMaxFailedChildFetches; ++i) {
    std::unique_ptr<platform::CachedElement> child = element.cached_child(i);
    if (!child) {
      ++counter.failed_fetches;
      continue;
    }
    node.children.push_back(build_node(*child, depth + 1, counter));
  }
  return node;
}

bool is_message_node(const UiaNode& child, const UiaNode& container) {
  // List and data items, or a message role, qualify whatever the container is.
  if (child.kind == NodeKind::ListItem || child.kind == NodeKind::DataItem) return true;
  if (is_one_of(text::ascii_lower(child.aria_role), kMessageRoles)) return true;
  bool list_like = container.kind == NodeKind::List || is_one_of(text::ascii_lower(container.aria_role), kListRoles);
  return list_like && (child.kind == NodeKind::Group || child.kind == NodeKind::Text || child.kind == NodeKind::Other);
}

bool is_chrome_container(const UiaNode& node) {
  if (node.kind == NodeKind::Menu) return true;
  if (is_one_of(text::ascii_lower(node.aria_role), kChromeRoles)) return true;
  std::size_t buttons = 0;
  for (const UiaNode& child : node.children)
    if (is_button_like(child)) ++buttons;
  // Needs at least 3 children, at least 3 of them button-like, and buttons making up at least a
  // third of the children. Nine children with 3 buttons qualify (9 ≥ 9); ten children with 3
  // buttons do not (9 < 10).
  return node.children.size() >= 3 && buttons >= 3 && 3 * buttons >= node.children.size();
}

bool has_edit_label(const UiaNode& node) { return find_pre_order(node, is_edit_button) != nullptr; }

std::optional<std::string> first_emoji_label(const UiaNode& node) {
  const UiaNode* found = find_pre_order(node, [](const UiaNode& n) {
    return (n.kind == NodeKind::Button || n.kind == NodeKind::Image) && is_emoji_like(n.name);
  });
  if (!found) return std::nullopt;
  return normalize_text(found->name);
}

void add_fragment(FragmentCollector& collector, std::string_view text, const Rect& rect) {
  // Once a plain button has ended the body, further text is ignored.
  if (collector.closed) return;
  std::string normalised = normalize_text(text);
  if (normalised.empty()) return;
  collector.fragments.push_back(TextPiece{std::move(normalised), rect});
}

void collect_fragments(const UiaNode& node, FragmentCollector& c, std::size_t depth) {
  if (depth >= kMaxFragmentDepth || node.kind == NodeKind::Edit) return;
  if (has_chrome_class_word(node)) return;
  // A chrome container's text is skipped, but an edit button inside it still marks the message as
  // the user's own.
  if (is_chrome_container(node)) {
    if (has_edit_label(node)) c.own = true;
    return;
  }
  const bool heading = is_heading(node);
  if ((node.kind == NodeKind::Text || heading) && take_sender_link(node, c)) return;
  if (heading) {
    std::string h = normalize_text(node.name);
    std::optional<std::string> candidate = split_author_header(h);
    if (!candidate && looks_like_name(h)) candidate = h;
    // A heading becomes the sender only before any fragment is collected and while no sender is
    // set; otherwise its text is kept as a fragment.
    if (candidate && !c.author && c.fragments.empty()) {
      c.author = std::move(candidate);
      return;
    }
    add_fragment(c, h, node.rect);
    return;
  }
  if (node.kind == NodeKind::Button) {
    std::string t = normalize_text(node.name);
    // A leading button that looks like a name and not a timestamp is the sender; else an emoji
    // label is kept. A plain button ends the body only after text has been collected; before any
    // text it is simply skipped.
    if (c.fragments.empty() && !c.author && looks_like_name(t) && !looks_like_timestamp(t)) {
      c.author = std::move(t);
    } else if (std::optional<std::string> label = first_emoji_label(node)) {
      add_fragment(c, *label, node.rect);
    } else if (!c.fragments.empty()) {
      c.closed = true;
    }
    return;
  }
  if (node.kind == NodeKind::Image) {
    if (is_emoji_like(node.name)) add_fragment(c, node.name, node.rect);
    return;
  }
  // Leaves add their name; inner nodes contribute only through their children.
  if (node.children.empty()) {
    add_fragment(c, node.name, node.rect);
    return;
  }
  for (const UiaNode& child : node.children) collect_fragments(child, c, depth + 1);
}

std::optional<MessageCandidate> message_from_node(const UiaNode& node) {
  FragmentCollector c;
  // An element with children does not use its own name; a childless element uses only its own
  // name.
  if (node.children.empty()) add_fragment(c, node.name, node.rect);
  for (const UiaNode& child : node.children) collect_fragments(child, c, 0);

  std::vector<std::string> lines;
  Rect rect;
  const TextPiece* previous = nullptr;
  for (const TextPiece& fragment : c.fragments) {
    std::optional<std::string> s = clean_line(fragment.text);
    // A line that clean_line drops neither widens the box nor becomes `previous`, so the next
    // fragment is compared with the last kept one.
    if (!s) continue;
    rect = rect_union(rect, fragment.rect);
    if (previous && on_same_line(previous->rect, fragment.rect)) {
      std::string& line = lines.back();
      // A space is inserted unless the piece starts with attaching punctuation or the line ends
      // with an apostrophe or an opening parenthesis: "Hello" then "!" gives "Hello!", and "("
      // then "see" gives "(see".
      if (!starts_attached(*s) && !line.ends_with('\'') && !line.ends_with('(')) line += ' ';
      line += *s;
    } else {
      lines.push_back(std::move(*s));
    }
    previous = &fragment;
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  std::string text = truncate_message(joined);
  // An element that yields only a sender and no text gives no message.
  if (text.empty()) return std::nullopt;
  return MessageCandidate{std::move(text), std::move(c.author), rect, c.own};
}

}  // namespace korva::crosslang

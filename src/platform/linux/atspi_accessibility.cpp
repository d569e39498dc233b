/*
 * Reads the accessibility tree of a window's application over AT-SPI, and finds the focused
 * element of the foreground application. Every use of libatspi takes one process-wide mutex,
 * starts the framework once and first drains pending bus signals. A reader finds the application
 * by process id and its frame by title. TreeWalk then reads the frame's subtree level by level
 * into plain Node values, which CachedNode exposes. AtspiFocus walks the shown elements depth
 * first to answer whether the focus is a password field and where the caret is.
 * AccessibilitySwitch reference-counts the desktop's accessibility setting, switching it on only
 * when it was off and back off after the last release.
 */
#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"

namespace korva::platform::linux_impl {

namespace {

// The log target of this file's debug and warning messages.
constexpr std::string_view kTarget = "korva_app_lib::platform::accessibility";

// Pending bus messages handled before a snapshot, at most: enough for any
// burst of change signals, bounded so a chatty application cannot hold us.
constexpr int kMaxPendingDispatches = 10000;

// Serialises every libatspi call and the GLib context dispatch across threads. It is allocated and
// never freed, so it stays usable while statics are destroyed at exit.
std::mutex& atspi_mutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

// The outcome of the one start of the framework in this process (libatspi
// cannot be started twice).
struct Started {
  // Whether the framework started; when it did not, error holds the reason.
  bool ok = false;
  std::string error;
};

// The lambda runs once per process, even under concurrent first calls. Its result, failure
// included, is returned to every later caller, so a failed start is never retried.
const Started& start_framework() {
  static const Started started = [] {
    Started s;
    const int status = atspi_init();
    if (status == 0 || status == 1) {
      // Applies kAtspiCallTimeoutMs to the framework's own calls.
      atspi_set_timeout(kAtspiCallTimeoutMs, -1);
      s.ok = true;
    } else {
      // Status 2 gets a readable text; any other failing status is reported as its number.
      s.error = status == 2 ? "the accessibility bus cannot be reached" : fmt::format("status {}", status);
    }
    return s;
  }();
  return started;
}

// Owns one GObject reference.
struct ObjectRef {
  // Owns one reference, or nothing when null. It is move-only: a move leaves the source null, so
  // each reference is dropped exactly once.
  gpointer object = nullptr;
  ObjectRef() = default;
  explicit ObjectRef(gpointer o) : object(o) {}
  ObjectRef(ObjectRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      // Drops the old reference before taking over the other object's.
      object = std::exchange(other.object, nullptr);
    }
    return *this;
  }
  ~ObjectRef() { reset(); }
  void reset() {
    if (object) g_object_unref(object);
    object = nullptr;
  }
  // Treats the held object as an accessible element; callers only store elements here, apart from
  // the text interface in caret_position.
  AtspiAccessible* accessible() const { return static_cast<AtspiAccessible*>(object); }
};

// The message of `error` (freed), empty without one.
std::string take_error(GError*& error) {
  // Frees the error and nulls the pointer, so the same GError* can be passed to the next call.
  // Callers use it both to test for failure and to discard errors they ignore.
  if (error == nullptr) return {};
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  error = nullptr;
  return message;
}

// Copies and frees a string the framework handed over; null means the framework gave none.
std::optional<std::string> take_string(gchar* text) {
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

// Maps an AT-SPI role to the shared ControlType. Roles with no listed match fall into Unknown;
// read_level later turns editable roles into Edit.
ControlType control_type_of(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_APPLICATION: case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW: case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT: case ATSPI_ROLE_FILE_CHOOSER: case ATSPI_ROLE_COLOR_CHOOSER: case ATSPI_ROLE_FONT_CHOOSER:
      return ControlType::Window;
    case ATSPI_ROLE_DOCUMENT_FRAME: case ATSPI_ROLE_DOCUMENT_WEB: case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_EMAIL: case ATSPI_ROLE_DOCUMENT_SPREADSHEET: case ATSPI_ROLE_DOCUMENT_PRESENTATION:
      return ControlType::Document;
    case ATSPI_ROLE_LIST: case ATSPI_ROLE_LIST_BOX: case ATSPI_ROLE_DESCRIPTION_LIST: return ControlType::List;
    case ATSPI_ROLE_LIST_ITEM: return ControlType::ListItem;
    case ATSPI_ROLE_TABLE: case ATSPI_ROLE_TREE_TABLE: return ControlType::Table;
    case ATSPI_ROLE_TABLE_ROW: case ATSPI_ROLE_TABLE_CELL: return ControlType::DataItem;
    case ATSPI_ROLE_TREE: return ControlType::Tree;
    case ATSPI_ROLE_TREE_ITEM: return ControlType::TreeItem;
    case ATSPI_ROLE_PANEL: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_GROUPING: case ATSPI_ROLE_BLOCK_QUOTE: case ATSPI_ROLE_ARTICLE: case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_LOG: case ATSPI_ROLE_FOOTER: case ATSPI_ROLE_COMMENT: case ATSPI_ROLE_NOTIFICATION:
    case ATSPI_ROLE_INFO_BAR: case ATSPI_ROLE_EMBEDDED:
      return ControlType::Group;
    case ATSPI_ROLE_SCROLL_PANE: case ATSPI_ROLE_VIEWPORT: case ATSPI_ROLE_SPLIT_PANE: case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE: case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_GLASS_PANE: case ATSPI_ROLE_OPTION_PANE:
    case ATSPI_ROLE_DIRECTORY_PANE:
      return ControlType::Pane;
    case ATSPI_ROLE_LABEL: case ATSPI_ROLE_STATIC: case ATSPI_ROLE_TEXT: case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING: case ATSPI_ROLE_CAPTION: case ATSPI_ROLE_ACCELERATOR_LABEL:
    case ATSPI_ROLE_DESCRIPTION_TERM: case ATSPI_ROLE_DESCRIPTION_VALUE: case ATSPI_ROLE_DEFINITION:
      return ControlType::Text;
    case ATSPI_ROLE_ENTRY: case ATSPI_ROLE_PASSWORD_TEXT: case ATSPI_ROLE_EDITBAR: case ATSPI_ROLE_TERMINAL:
      return ControlType::Edit;
    case ATSPI_ROLE_PUSH_BUTTON: case ATSPI_ROLE_TOGGLE_BUTTON: return ControlType::Button;
    case ATSPI_ROLE_PUSH_BUTTON_MENU: return ControlType::SplitButton;
    case ATSPI_ROLE_LINK: return ControlType::Hyperlink;
    case ATSPI_ROLE_IMAGE: case ATSPI_ROLE_ICON: case ATSPI_ROLE_ANIMATION: case ATSPI_ROLE_CANVAS:
    case ATSPI_ROLE_IMAGE_MAP: case ATSPI_ROLE_DRAWING_AREA:
      return ControlType::Image;
    case ATSPI_ROLE_MENU: case ATSPI_ROLE_POPUP_MENU: return ControlType::Menu;
    case ATSPI_ROLE_MENU_BAR: return ControlType::MenuBar;
    case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return ControlType::MenuItem;
    case ATSPI_ROLE_TOOL_BAR: return ControlType::ToolBar;
    case ATSPI_ROLE_CHECK_BOX: return ControlType::CheckBox;
    case ATSPI_ROLE_RADIO_BUTTON: return ControlType::RadioButton;
    case ATSPI_ROLE_COMBO_BOX: return ControlType::ComboBox;
    case ATSPI_ROLE_SCROLL_BAR: return ControlType::ScrollBar;
    case ATSPI_ROLE_SLIDER: case ATSPI_ROLE_DIAL: return ControlType::Slider;
    case ATSPI_ROLE_SPIN_BUTTON: return ControlType::Spinner;
    case ATSPI_ROLE_PROGRESS_BAR: case ATSPI_ROLE_LEVEL_BAR: return ControlType::ProgressBar;
    case ATSPI_ROLE_SEPARATOR: return ControlType::Separator;
    case ATSPI_ROLE_STATUS_BAR: return ControlType::StatusBar;
    case ATSPI_ROLE_PAGE_TAB_LIST: return ControlType::Tab;
    case ATSPI_ROLE_PAGE_TAB: return ControlType::TabItem;
    case ATSPI_ROLE_TOOL_TIP: return ControlType::ToolTip;
    case ATSPI_ROLE_HEADER: return ControlType::Header;
    case ATSPI_ROLE_COLUMN_HEADER: case ATSPI_ROLE_ROW_HEADER: case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return ControlType::HeaderItem;
    case ATSPI_ROLE_CALENDAR: case ATSPI_ROLE_DATE_EDITOR: return ControlType::Calendar;
    case ATSPI_ROLE_TITLE_BAR: return ControlType::TitleBar;
    default: return ControlType::Unknown;
  }
}

// One element as read: plain values only.
struct Node {
  // Each optional stays empty when the element was not asked for that value or its answer could
  // not be read.
  std::optional<ControlType> type;
  std::optional<ElementBounds> bounds;
  std::optional<bool> focused;
  std::optional<std::string> name;
  std::optional<std::string> class_name;
  std::optional<std::string> aria_role;
  // The number of listed children, null entries included; it stays empty when children were not
  // asked for, as for edit fields and elements at the depth limit.
  std::optional<std::size_t> child_count;
  std::vector<std::shared_ptr<const Node>> children;  // null: that child could not be fetched
};

// Every cached_child call builds a new wrapper sharing the same Node, so the read tree lives as
// long as any wrapper of it.
class CachedNode final : public CachedElement {
 public:
  explicit CachedNode(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::optional<ControlType> control_type() const override { return node_->type; }
  std::optional<ElementBounds> bounding_rectangle() const override { return node_->bounds; }
  std::optional<bool> has_keyboard_focus() const override { return node_->focused; }
  std::optional<std::string> name() const override { return node_->name; }
  std::optional<std::string> class_name() const override { return node_->class_name; }
  std::optional<std::string> aria_role() const override { return node_->aria_role; }
  std::optional<std::size_t> cached_child_count() const override { return node_->child_count; }
  std::unique_ptr<CachedElement> cached_child(std::size_t index) const override {
    // Null both past the end and for a child whose address could not be read.
    if (index >= node_->children.size() || !node_->children[index]) return nullptr;
    return std::make_unique<CachedNode>(node_->children[index]);
  }

 private:
  std::shared_ptr<const Node> node_;
};

// Reads an element and, below it, as much of its subtree as the limits allow,
// straight over the accessibility bus one tree level at a time: every
// element of a level is asked at once, so a snapshot waits for about two
// round trips a level instead of several for each element.
class TreeWalk {
 public:
  // The bus is the application's own connection, taken from the framework's object, so calls go
  // straight to that application.
  explicit TreeWalk(DBusConnection* bus) : bus_(bus) {}

  // Breadth first: each level yields the Items of the next. Items hold raw Node pointers, which
  // stay valid because each node is owned by the root or by its parent's children vector until the
  // walk returns.
  std::shared_ptr<const Node> read(const std::string& bus_name, const std::string& path) {
    auto root = std::make_shared<Node>();
    std::vector<Item> level{{bus_name, path, root.get()}};
    // The root counts against kAtspiMaxNodes.
    nodes_ = 1;
    for (std::size_t depth = 0; !level.empty(); ++depth) level = read_level(level, depth);
    return root;
  }

 private:
  struct Item {
    std::string bus_name;
    std::string path;
    Node* node;
  };

  // A call sent and not yet answered; null when it could not be sent.
  DBusPendingCall* send(const Item& item, const char* interface, const char* method,
                        const std::vector<const char*>& strings = {}, std::optional<dbus_uint32_t> number = {}) {
    // Builds a method call addressed to the element; the string arguments go first, then the
    // optional number.
    DBusMessage* call = dbus_message_new_method_call(item.bus_name.c_str(), item.path.c_str(), interface, method);
    if (call == nullptr) return nullptr;
    DBusMessageIter args;
    dbus_message_iter_init_append(call, &args);
    for (const char* s : strings) dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &s);
    if (number) dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &*number);
    DBusPendingCall* pending = nullptr;
    // The call times out after kAtspiCallTimeoutMs. A call that cannot be queued yields null,
    // which answer and take treat like an absent reply.
    if (!dbus_connection_send_with_reply(bus_, call, &pending, kAtspiCallTimeoutMs)) pending = nullptr;
    // Released once queued; the pending call is what the answer is read from.
    dbus_message_unref(call);
    return pending;
  }

  // The answer to `pending` (null for an error or no answer); releases it.
  static DBusMessage* answer(DBusPendingCall* pending) {
    if (pending == nullptr) return nullptr;
    dbus_pending_call_block(pending);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    if (reply != nullptr && dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      dbus_message_unref(reply);
      return nullptr;
    }
    return reply;
  }

  // Runs `parse` over the reply's arguments when there is one.
  template <class Parse>
  static void take(DBusPendingCall* pending, Parse parse) {
    DBusMessage* reply = answer(pending);
    if (reply == nullptr) return;
    DBusMessageIter it;
    if (dbus_message_iter_init(reply, &it)) parse(it);
    dbus_message_unref(reply);
  }

  // Nothing when the argument is not a string; a null string reads as empty.
  static std::optional<std::string> string_of(DBusMessageIter& it) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return std::nullopt;
    const char* s = nullptr;
    dbus_message_iter_get_basic(&it, &s);
    return std::string(s ? s : "");
  }

  // Runs two rounds of calls per level. The first round asks role, state and screen extents of
  // every element. The second asks name, attributes and children of every element not found to be
  // an edit field, because the type from the first round decides that.
  std::vector<Item> read_level(const std::vector<Item>& level, std::size_t depth) {
    struct Asked {
      DBusPendingCall* role;
      DBusPendingCall* state;
      DBusPendingCall* extents;
    };
    std::vector<Asked> first;
    first.reserve(level.size());
    for (const Item& item : level)
      first.push_back({send(item, "org.a11y.atspi.Accessible", "GetRole"),
                       send(item, "org.a11y.atspi.Accessible", "GetState"),
                       send(item, "org.a11y.atspi.Component", "GetExtents", {}, ATSPI_COORD_TYPE_SCREEN)});
    // Puts the queued calls on the wire before the first blocking wait for a reply.
    dbus_connection_flush(bus_);
    for (std::size_t i = 0; i < level.size(); ++i) {
      Node& node = *level[i].node;
      std::optional<AtspiRole> role;
      take(first[i].role, [&](DBusMessageIter& it) {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return;
        dbus_uint32_t value = 0;
        dbus_message_iter_get_basic(&it, &value);
        role = static_cast<AtspiRole>(value);
      });
      bool editable = false;
      take(first[i].state, [&](DBusMessageIter& it) {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
        DBusMessageIter words;
        dbus_message_iter_recurse(&it, &words);
        std::vector<dbus_uint32_t> bits;
        // The state arrives as an array of 32-bit words, the lowest state numbers in the first
        // word.
        while (dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32) {
          dbus_uint32_t w = 0;
          dbus_message_iter_get_basic(&words, &w);
          bits.push_back(w);
          dbus_message_iter_next(&words);
        }
        // State number s sits in word s / 32 at bit s % 32. For example, state 35 is bit 3 of word
        // 1; a state past the end of the array reads as not set.
        auto has = [&](AtspiStateType state) {
          const auto s = static_cast<std::size_t>(state);
          return s / 32 < bits.size() && (bits[s / 32] >> (s % 32) & 1u) != 0;
        };
        // Only set when the state reply was read, so a failed call leaves focused unknown rather
        // than false.
        node.focused = has(ATSPI_STATE_FOCUSED);
        editable = has(ATSPI_STATE_EDITABLE);
      });
      take(first[i].extents, [&](DBusMessageIter& it) {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT) return;
        DBusMessageIter fields;
        dbus_message_iter_recurse(&it, &fields);
        dbus_int32_t v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32) return;
          dbus_message_iter_get_basic(&fields, &v[k]);
          dbus_message_iter_next(&fields);
        }
        // The reply is x, y, width, height. For example (10, 20, 100, 50) gives bounds built from
        // 10, 20, 110, 70.
        node.bounds = ElementBounds{static_cast<double>(v[0]), static_cast<double>(v[1]),
                                    static_cast<double>(v[0]) + v[2], static_cast<double>(v[1]) + v[3]};
      });
      // Without a readable role the element keeps no type, and so it is not skipped as an edit
      // field below.
      if (role) {
        ControlType type = control_type_of(*role);
        // Editable text of any role is a field the person types in; a whole
        // editable document stays a document.
        if (editable && type != ControlType::Document && type != ControlType::Window) type = ControlType::Edit;
        node.type = type;
      }
    }

    // What an edit field holds (its name may carry it too) is never asked for.
    struct Rest {
      std::size_t index;
      DBusPendingCall* name;
      DBusPendingCall* attributes;
      DBusPendingCall* children;
    };
    std::vector<Rest> second;
    for (std::size_t i = 0; i < level.size(); ++i) {
      // An element with no type compares unequal to Edit, so it still gets the second round.
      if (level[i].node->type == ControlType::Edit) continue;
      second.push_back({i,
                        send(level[i], "org.freedesktop.DBus.Properties", "Get", {"org.a11y.atspi.Accessible", "Name"}),
                        send(level[i], "org.a11y.atspi.Accessible", "GetAttributes"),
                        depth < kAtspiMaxDepth ? send(level[i], "org.a11y.atspi.Accessible", "GetChildren") : nullptr});
    }
    dbus_connection_flush(bus_);
    std::vector<Item> next;
    for (const Rest& r : second) {
      Node& node = *level[r.index].node;
      take(r.name, [&](DBusMessageIter& it) {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) return;
        DBusMessageIter value;
        dbus_message_iter_recurse(&it, &value);
        node.name = string_of(value);
      });
      take(r.attributes, [&](DBusMessageIter& it) {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
        // Set to empty as soon as the attribute array is read, so an element without these
        // attributes reads as empty, not unknown.
        node.class_name = std::string();
        node.aria_role = std::string();
        DBusMessageIter entries;
        dbus_message_iter_recurse(&it, &entries);
        while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
          DBusMessageIter entry;
          dbus_message_iter_recurse(&entries, &entry);
          std::optional<std::string> key = string_of(entry);
          dbus_message_iter_next(&entry);
          std::optional<std::string> value = string_of(entry);
          if (key && value && *key == "class") node.class_name = *value;
          // The web page's role; a list of fallbacks names the one meant first.
          if (key && value && *key == "xml-roles") node.aria_role = value->substr(0, value->find(' '));
          dbus_message_iter_next(&entries);
        }
      });
      take(r.children, [&](DBusMessageIter& it) {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
        DBusMessageIter refs;
        dbus_message_iter_recurse(&it, &refs);
        std::size_t count = 0;
        // Each child reference is a (bus name, object path) pair.
        while (dbus_message_iter_get_arg_type(&refs) == DBUS_TYPE_STRUCT) {
          DBusMessageIter ref;
          dbus_message_iter_recurse(&refs, &ref);
          std::optional<std::string> bus_name = string_of(ref);
          dbus_message_iter_next(&ref);
          std::optional<std::string> path;
          if (dbus_message_iter_get_arg_type(&ref) == DBUS_TYPE_OBJECT_PATH) {
            const char* p = nullptr;
            dbus_message_iter_get_basic(&ref, &p);
            if (p) path = p;
          }
          // Advances before the limit check, so the loop can stop at any point in the array.
          dbus_message_iter_next(&refs);
          // Children past the node limit are not listed at all.
          if (nodes_ >= kAtspiMaxNodes) break;
          ++count;
          // A child with an unreadable address, or the null object, is counted and kept as a null
          // entry but not walked, and it does not count against the node limit.
          if (!bus_name || !path || *path == "/org/a11y/atspi/null") {
            node.children.push_back(nullptr);
            continue;
          }
          auto child = std::make_shared<Node>();
          ++nodes_;
          next.push_back({*bus_name, *path, child.get()});
          node.children.push_back(std::move(child));
        }
        // Equals the size of node.children, null entries included.
        node.child_count = count;
      });
    }
    return next;
  }

  DBusConnection* bus_;
  std::size_t nodes_ = 0;
};

// An element whose role cannot be read matches no role.
bool has_role(AtspiAccessible* element, std::initializer_list<AtspiRole> roles) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(element, &error);
  if (!take_error(error).empty()) return false;
  for (AtspiRole r : roles)
    if (r == role) return true;
  return false;
}

// Handles the change signals that arrived since the last use, so the
// framework's cached view of applications is current.
void dispatch_pending() {
  // Runs the default GLib context without blocking until nothing is pending, or at most
  // kMaxPendingDispatches iterations.
  for (int i = 0; i < kMaxPendingDispatches && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// The accessible application of the window's process.
std::expected<ObjectRef, AccessibilityError> find_application(const WindowOwner& owner) {
  // Matches the window's process id against the process id of each application under the desktop,
  // returning the first match. Applications whose child or process id cannot be read are skipped,
  // not failed.
  if (!owner.pid)
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "GetApplication",
                                              "the window names no process"});
  // Desktop 0 is the only one looked at.
  ObjectRef desktop(atspi_get_desktop(0));
  if (!desktop.object)
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "GetDesktop", "no desktop on the bus"});
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop.accessible(), &error);
  if (std::string message = take_error(error); !message.empty() || count < 0)
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "GetChildCount", message});
  for (gint i = 0; i < count; ++i) {
    ObjectRef app(atspi_accessible_get_child_at_index(desktop.accessible(), i, &error));
    take_error(error);
    if (!app.object) continue;
    const guint pid = atspi_accessible_get_process_id(app.accessible(), &error);
    if (!take_error(error).empty()) continue;
    // The unsigned id is widened to a signed 64-bit value so it compares with the owner's id
    // without a narrowing conversion.
    if (static_cast<std::int64_t>(pid) == *owner.pid) return app;
  }
  return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "GetApplication",
                                            fmt::format("no accessible application of process {}", *owner.pid)});
}

// One reader per open_reader call. It shares the accessibility switch with the other readers of
// its AtspiAccessibility and holds it at most once.
class AtspiReader final : public AccessibilityReader {
 public:
  AtspiReader(WindowOwnerLookup owners, std::shared_ptr<AccessibilitySwitch> desktop_switch)
      : owners_(std::move(owners)), switch_(std::move(desktop_switch)) {}
  // The read is done: the switch goes back as it was found.
  ~AtspiReader() override {
    // Only a reader that took a hold in wake gives one back, which keeps the switch's holder count
    // balanced.
    if (holds_switch_) switch_->release();
  }
  AtspiReader(const AtspiReader&) = delete;
  AtspiReader& operator=(const AtspiReader&) = delete;

  std::expected<std::unique_ptr<CachedElement>, AccessibilityError> snapshot(std::uint64_t window) override {
    // An empty lookup function is treated like a window whose owner cannot be found.
    std::optional<WindowOwner> owner = owners_ ? owners_(window) : std::nullopt;
    if (!owner) return std::unexpected(AccessibilityError{AccessibilityError::Kind::WindowGone, "window", "the window is gone"});
    // Held through the whole walk, so no other libatspi use runs between the dispatch and the last
    // reply.
    std::lock_guard lock(atspi_mutex());
    dispatch_pending();
    auto frame = find_frame(*owner);
    if (!frame) return std::unexpected(frame.error());
    // An element is its application's bus name and its object path.
    auto* object = reinterpret_cast<AtspiObject*>(frame->accessible());
    if (object->app == nullptr || object->app->bus == nullptr || object->app->bus_name == nullptr ||
        object->path == nullptr)
      return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "GetFrame", "the frame has no bus address"});
    TreeWalk walk(object->app->bus);
    return std::make_unique<CachedNode>(walk.read(object->app->bus_name, object->path));
  }

  // Asks the application's toolkit name. A Chromium application returns the window itself as the
  // one widget to wake; any other toolkit, or any failure, returns none.
  std::vector<std::uint64_t> render_widgets(std::uint64_t window) override {
    std::optional<WindowOwner> owner = owners_ ? owners_(window) : std::nullopt;
    if (!owner) return {};
    std::lock_guard lock(atspi_mutex());
    auto application = find_application(*owner);
    if (!application) return {};
    GError* error = nullptr;
    std::optional<std::string> toolkit = take_string(atspi_accessible_get_toolkit_name(application->accessible(), &error));
    take_error(error);
    // A browser engine builds the page's tree only once accessibility is
    // asked for; the window itself stands for its render surfaces.
    if (toolkit && *toolkit == "Chromium") return {window};
    return {};
  }

  // Takes one hold for the reader's lifetime however often it is called with widgets; an empty
  // list takes none.
  void wake(const std::vector<std::uint64_t>& widgets) override {
    if (widgets.empty() || holds_switch_) return;
    holds_switch_ = true;
    switch_->hold();
  }

 private:
  // The application's frame titled like the window; its only frame when no
  // title matches.
  std::expected<ObjectRef, AccessibilityError> find_frame(const WindowOwner& owner) {
    auto application = find_application(owner);
    if (!application) return std::unexpected(application.error());
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(application->accessible(), &error);
    if (std::string message = take_error(error); !message.empty() || count < 0)
      return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "GetChildCount", message});
    std::vector<ObjectRef> frames;
    for (gint i = 0; i < count; ++i) {
      ObjectRef child(atspi_accessible_get_child_at_index(application->accessible(), i, &error));
      take_error(error);
      if (!child.object ||
          !has_role(child.accessible(), {ATSPI_ROLE_FRAME, ATSPI_ROLE_WINDOW, ATSPI_ROLE_DIALOG}))
        continue;
      std::optional<std::string> name = take_string(atspi_accessible_get_name(child.accessible(), &error));
      take_error(error);
      if (name && *name == owner.title) return child;
      frames.push_back(std::move(child));
    }
    if (frames.size() == 1) return std::move(frames.front());
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "GetFrame",
                                              fmt::format("no accessible frame titled \"{}\"", owner.title)});
  }

  WindowOwnerLookup owners_;
  std::shared_ptr<AccessibilitySwitch> switch_;
  bool holds_switch_ = false;
};

// The state set is a separate object, released here after the test; no set reads as not having the
// state.
bool has_state(AtspiAccessible* element, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(element);
  if (set == nullptr) return false;
  const bool has = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return has;
}

// Pushes the shown children of `parent`, last first, so the first is looked
// at first.
void push_shown_children(AtspiAccessible* parent, std::vector<ObjectRef>& stack) {
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(parent, &error);
  if (!take_error(error).empty() || count <= 0) return;
  for (gint i = count - 1; i >= 0; --i) {
    ObjectRef child(atspi_accessible_get_child_at_index(parent, i, &error));
    take_error(error);
    if (child.object && has_state(child.accessible(), ATSPI_STATE_SHOWING)) stack.push_back(std::move(child));
  }
}

// The element holding the keyboard focus below the application `root`:
// depth first, into shown elements only, at most kAtspiMaxFocusWalk
// elements looked at.
ObjectRef focused_in(AtspiAccessible* root) {
  std::vector<ObjectRef> stack;
  push_shown_children(root, stack);
  std::size_t seen = 0;
  while (!stack.empty() && seen < kAtspiMaxFocusWalk) {
    ObjectRef element = std::move(stack.back());
    stack.pop_back();
    ++seen;
    if (has_state(element.accessible(), ATSPI_STATE_FOCUSED)) return element;
    // Lists that manage their descendants would list every row: the focus
    // is never inside one's hidden children.
    if (has_state(element.accessible(), ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
    push_shown_children(element.accessible(), stack);
  }
  return {};
}

}  // namespace

// How long a focused application may take to say again that it has the
// focus, and how often it is asked meanwhile.
constexpr std::chrono::milliseconds kFocusSettleTime{2000};
// With 2000 ms and a 20 ms poll, the focus is looked for about 100 times before giving up.
constexpr std::chrono::milliseconds kFocusSettlePoll{20};

// Either argument may be empty; both methods then answer as if there were no foreground window.
AtspiFocus::AtspiFocus(std::shared_ptr<Foreground> foreground, WindowOwnerLookup owners)
    : foreground_(std::move(foreground)), owners_(std::move(owners)) {}

// False when there is no foreground window or owner, or when no focused element appears before
// give_up. An error from starting the framework or from finding the application returns at once
// rather than being retried.
std::expected<bool, AccessibilityError> AtspiFocus::focused_is_password() {
  std::optional<ForegroundWindow> front = foreground_ ? foreground_->foreground_window() : std::nullopt;
  if (!front) return false;
  std::optional<WindowOwner> owner = owners_ ? owners_(front->id) : std::nullopt;
  if (!owner) return false;
  // The shortcut that asks is a key grab: while it is held the application
  // has lost the focus, and it tells the bus that it has it back only once it
  // has handled the release, later on a busy machine. No focused element is
  // therefore asked again for a while (the caller stops waiting on its own
  // time; a late answer is dropped).
  const auto give_up = std::chrono::steady_clock::now() + kFocusSettleTime;
  while (true) {
    {
      std::lock_guard lock(atspi_mutex());
      const Started& started = start_framework();
      if (!started.ok)
        return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "atspi_init", started.error});
      dispatch_pending();
      auto application = find_application(*owner);
      if (!application) return std::unexpected(application.error());
      ObjectRef focused = focused_in(application->accessible());
      if (focused.object) return has_role(focused.accessible(), {ATSPI_ROLE_PASSWORD_TEXT});
    }
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kFocusSettlePoll);
  }
}

// Looks once, without the settle wait of focused_is_password; any failure along the way gives
// nothing.
std::optional<ScreenPoint> AtspiFocus::caret_position() {
  std::optional<ForegroundWindow> front = foreground_ ? foreground_->foreground_window() : std::nullopt;
  if (!front) return std::nullopt;
  std::optional<WindowOwner> owner = owners_ ? owners_(front->id) : std::nullopt;
  if (!owner) return std::nullopt;
  std::lock_guard lock(atspi_mutex());
  if (!start_framework().ok) return std::nullopt;
  dispatch_pending();
  auto application = find_application(*owner);
  if (!application) return std::nullopt;
  ObjectRef focused = focused_in(application->accessible());
  if (!focused.object) return std::nullopt;
  AtspiText* text = atspi_accessible_get_text_iface(focused.accessible());
  if (text == nullptr) return std::nullopt;
  // Takes ownership of the text interface, so it is released on every return below.
  ObjectRef text_ref(text);
  GError* error = nullptr;
  const gint offset = atspi_text_get_caret_offset(text, &error);
  if (!take_error(error).empty() || offset < 0) return std::nullopt;
  // The caret sits before the character at its offset; at the end of the
  // text there is none, so it sits after the last one.
  auto extents = [&](gint at) -> std::optional<AtspiRect> {
    AtspiRect* r = atspi_text_get_character_extents(text, at, ATSPI_COORD_TYPE_SCREEN, &error);
    if (!take_error(error).empty() || r == nullptr) {
      if (r) g_free(r);
      return std::nullopt;
    }
    AtspiRect out = *r;
    g_free(r);
    if (out.width <= 0 && out.height <= 0) return std::nullopt;
    return out;
  };
  // Example: in a five-character text with the caret at offset 5 there is no box at 5, so the
  // right edge of character 4 is used.
  if (auto at = extents(offset)) return ScreenPoint{at->x, at->y};
  if (offset > 0)
    if (auto before = extents(offset - 1)) return ScreenPoint{before->x + before->width, before->y};
  return std::nullopt;
}

// A switch destroyed while still holding the setting puts it back, whatever holders remain.
AccessibilitySwitch::~AccessibilitySwitch() {
  std::lock_guard lock(mu_);
  if (turned_on_) put_back();
}

// Only the first hold reads and may change the setting. Later holds only count. When the setting
// was already on or could not be read, turned_on_ stays false and no release switches it off.
void AccessibilitySwitch::hold() {
  std::lock_guard lock(mu_);
  // For example, a second reader's hold sees holders_ at 1, raises it to 2 and returns at once.
  if (holders_++ > 0 || turned_on_) return;
  auto found = desktop_accessibility_enabled();
  if (!found) {
    log::debug(kTarget, "accessibility switch unreadable, left alone: {}", found.error().display());
    return;
  }
  // The person's own setting stays as it is.
  if (*found) return;
  if (auto on = set_desktop_accessibility(true); !on) {
    log::debug(kTarget, "accessibility could not be switched on: {}", on.error().display());
    return;
  }
  turned_on_ = true;
}

// A release without a matching hold leaves the count at zero instead of wrapping. The setting goes
// back when the count reaches zero.
void AccessibilitySwitch::release() {
  std::lock_guard lock(mu_);
  if (holders_ > 0) --holders_;
  if (holders_ == 0 && turned_on_) put_back();
}

// Whether this switch turned the setting on and has not yet put it back.
bool AccessibilitySwitch::turned_on() const {
  std::lock_guard lock(mu_);
  return turned_on_;
}

// Callers hold mu_. turned_on_ is cleared even when switching off fails, so a failed attempt is
// never repeated.
void AccessibilitySwitch::put_back() {
  if (auto off = set_desktop_accessibility(false); !off)
    log::warn(kTarget, "accessibility could not be switched off again: {}", off.error().display());
  turned_on_ = false;
}

// One switch is shared by every reader this object opens, so their holds are counted together.
AtspiAccessibility::AtspiAccessibility(WindowOwnerLookup owners)
    : owners_(std::move(owners)), switch_(std::make_shared<AccessibilitySwitch>()) {}

// Starting the framework here means each reader's snapshot can rely on it having started.
std::expected<std::unique_ptr<AccessibilityReader>, AccessibilityError> AtspiAccessibility::open_reader() {
  std::lock_guard lock(atspi_mutex());
  const Started& started = start_framework();
  if (!started.ok) return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "atspi_init", started.error});
  return std::make_unique<AtspiReader>(owners_, switch_);
}

namespace {

// One call on the session bus to the accessibility bus's properties; the
// reply, or "{operation}: {message}".
std::expected<DBusMessage*, AccessibilityError> call_status_property(const char* method, std::optional<bool> value) {
  auto failed = [](std::string operation, std::string message) {
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, std::move(operation), std::move(message)});
  };
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (bus == nullptr) {
    std::string message = dbus_error_is_set(&error) && error.message ? error.message : "no session bus";
    dbus_error_free(&error);
    return failed("dbus_bus_get", message);
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  // Stays the result only when the call message cannot be built.
  std::expected<DBusMessage*, AccessibilityError> result = failed(method, "out of memory");
  DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method);
  if (call != nullptr) {
    const char* interface = "org.a11y.Status";
    const char* property = "IsEnabled";
    DBusMessageIter args, variant;
    dbus_message_iter_init_append(call, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property);
    // Set carries the new value as a boolean inside a variant; Get sends only the interface and
    // property names.
    if (value) {
      dbus_bool_t on = *value ? TRUE : FALSE;
      dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "b", &variant);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
      dbus_message_iter_close_container(&args, &variant);
    }
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kAtspiCallTimeoutMs, &error);
    dbus_message_unref(call);
    if (reply == nullptr)
      result = failed(fmt::format("{} IsEnabled", method),
                      dbus_error_is_set(&error) && error.message ? error.message : "no reply");
    else
      result = reply;
  }
  // Reached on every path after the connection opened, so the error and the connection are always
  // released.
  dbus_error_free(&error);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return result;
}

}  // namespace

// Only the success of the call matters; its reply is released at once.
std::expected<void, AccessibilityError> set_desktop_accessibility(bool on) {
  auto reply = call_status_property("Set", on);
  if (!reply) return std::unexpected(reply.error());
  dbus_message_unref(*reply);
  return {};
}

std::expected<void, AccessibilityError> enable_desktop_accessibility() { return set_desktop_accessibility(true); }

// Fails both when the call fails and when the reply is not a variant holding a boolean.
std::expected<bool, AccessibilityError> desktop_accessibility_enabled() {
  auto reply = call_status_property("Get", std::nullopt);
  if (!reply) return std::unexpected(reply.error());
  // The answer is a variant holding a boolean.
  std::optional<bool> enabled;
  DBusMessageIter args, variant;
  if (dbus_message_iter_init(*reply, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&args, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
      dbus_bool_t value = FALSE;
      dbus_message_iter_get_basic(&variant, &value);
      enabled = value != FALSE;
    }
  }
  dbus_message_unref(*reply);
  if (!enabled)
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::Failed, "Get IsEnabled", "not a boolean"});
  return *enabled;
}

}  // namespace korva::platform::linux_impl

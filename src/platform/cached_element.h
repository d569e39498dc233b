// One element of another application's accessibility tree as it was cached in
// a single snapshot request: its control type, box, focus, texts and cached
// children. The accessibility back-end implements it; the screen reader walks
// it once to build its own plain snapshot and never calls back later.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace korva::platform {

// The kind of control an element presents, as accessibility frameworks name them.
enum class ControlType {
  AppBar,
  Button,
  Calendar,
  CheckBox,
  ComboBox,
  Custom,
  DataGrid,
  DataItem,
  Document,
  Edit,
  Group,
  Header,
  HeaderItem,
  Hyperlink,
  Image,
  List,
  ListItem,
  Menu,
  MenuBar,
  MenuItem,
  Pane,
  ProgressBar,
  RadioButton,
  ScrollBar,
  SemanticZoom,
  Separator,
  Slider,
  Spinner,
  SplitButton,
  StatusBar,
  Tab,
  TabItem,
  Table,
  Text,
  Thumb,
  TitleBar,
  ToolBar,
  ToolTip,
  Tree,
  TreeItem,
  Window,
  Unknown,  // a type this list does not know
};

// A bounding rectangle as the element reports it, in screen pixels.
struct ElementBounds {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

// Every read answers from the snapshot's cache; nullopt means the read failed.
// Texts are UTF-8 (an implementation that reads UTF-16 replaces unpaired
// surrogates). Reads may be slow or fail at random; callers take defaults.
class CachedElement {
 public:
  virtual ~CachedElement() = default;

  virtual std::optional<ControlType> control_type() const = 0;
  virtual std::optional<ElementBounds> bounding_rectangle() const = 0;
  virtual std::optional<bool> has_keyboard_focus() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual std::optional<std::string> class_name() const = 0;
  virtual std::optional<std::string> aria_role() const = 0;

  // The number of cached children; nullopt when they cannot be listed.
  virtual std::optional<std::size_t> cached_child_count() const = 0;
  // Cached child `index`; null when that child cannot be fetched.
  virtual std::unique_ptr<CachedElement> cached_child(std::size_t index) const = 0;
};

}  // namespace korva::platform

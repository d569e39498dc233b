#include "ipc/command_table.h"

#include <string>
#include <unordered_map>

namespace korva::ipc {

namespace {

// Each row of command_rows.inc gives its name, mode, result form and doc here;
// its argument and result types are read by the surface library.
#define KORVA_MODE_sync false
#define KORVA_MODE_async true
#define KORVA_FORM_fallible ResultForm::Fallible
#define KORVA_FORM_value ResultForm::Value
#define KORVA_FORM_none ResultForm::None
#define KORVA_COMMAND(name, mode, form, result, args, doc) {#name, KORVA_MODE_##mode, KORVA_FORM_##form, doc},
constexpr CommandLine kCommands[] = {
#include "ipc/command_rows.inc"
};
#undef KORVA_COMMAND
#undef KORVA_MODE_sync
#undef KORVA_MODE_async
#undef KORVA_FORM_fallible
#undef KORVA_FORM_value
#undef KORVA_FORM_none

const std::unordered_map<std::string_view, std::size_t>& index() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, std::size_t>();
    for (std::size_t i = 0; i < std::size(kCommands); ++i) m->emplace(kCommands[i].name, i);
    return m;
  }();
  return *map;
}

}  // namespace

std::span<const CommandLine> command_table() { return kCommands; }

const CommandLine* find_command_line(std::string_view name) {
  auto it = index().find(name);
  return it == index().end() ? nullptr : &kCommands[it->second];
}

std::size_t registry_position(std::string_view name) {
  auto it = index().find(name);
  return it == index().end() ? std::size(kCommands) : it->second;
}

}  // namespace korva::ipc

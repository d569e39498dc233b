/*
 * Turns a vector of command-line arguments into the program's settings, driven by the option table
 * that cli_command builds. parse_command_line names the program after argv[0]'s file name and runs
 * a Parser over the remaining arguments. The Parser stores each option's value under its field
 * name as a bool, string or unsigned number, or stops early with a help request or a usage error
 * whose text matches help_text's layout. Once parsing succeeds, every flag in the table has an
 * entry, set to false when it was absent. cli_args_from_parse_result relies on that when it copies
 * the entries into CliArgs.
 */
#include "app/cli.h"

#include <fmt/format.h>

#include <limits>

#include "base/text.h"

namespace korva::app {

namespace {

constexpr std::string_view kAbout = "korva - read, write and speak across languages";

// "--model <MODEL>" / "-f, --transcribe-file <WAV>" style names for messages.
std::string display_name(const OptionDef& o) {
  std::string s = fmt::format("--{}", o.long_name);
  if (!o.value_name.empty()) s += fmt::format(" <{}>", o.value_name);
  return s;
}

const OptionDef* find_long(const CommandDef& c, std::string_view name) {
  for (const auto& o : c.options) {
    if (o.long_name == name) return &o;
  }
  return nullptr;
}

// A short_name of 0 marks an option with no short form, so a 0 character in an argument never
// matches one.
const OptionDef* find_short(const CommandDef& c, char name) {
  for (const auto& o : c.options) {
    if (o.short_name != 0 && o.short_name == name) return &o;
  }
  return nullptr;
}

struct Parser {
  const CommandDef& command;
  const std::vector<std::string>& args;
  std::string program;
  ParseResult result;

  UsageError error(std::string_view message) const {
    return UsageError{usage_error_text(message, program)};
  }

  // Stores the value of option `o`; returns an error message on failure.
  std::optional<std::string> take(const OptionDef& o, std::optional<std::string_view> value) {
    if (result.values.contains(o.field)) {
      return fmt::format("the argument '{}' cannot be used multiple times", display_name(o));
    }
    switch (o.kind) {
      case ValueKind::Flag:
        if (value) {
          // Reached by "--debug=x", and also by "--debug=", whose empty inline value still counts
          // as given.
          return fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                             text::lossy_utf8(*value), o.long_name);
        }
        result.values.emplace(std::string(o.field), true);
        return std::nullopt;
      case ValueKind::Path:
        if (!value || value->empty()) {
          return fmt::format("a value is required for '{}' but none was supplied", display_name(o));
        }
        result.values.emplace(std::string(o.field), std::string(*value));
        return std::nullopt;
      case ValueKind::Text:
        if (!value) {
          return fmt::format("a value is required for '{}' but none was supplied", display_name(o));
        }
        if (!text::is_valid_utf8(*value)) {
          return fmt::format("invalid UTF-8 was detected in the value '{}' for '{}'",
                             text::lossy_utf8(*value), display_name(o));
        }
        result.values.emplace(std::string(o.field), std::string(*value));
        return std::nullopt;
      case ValueKind::Unsigned: {
        if (!value) {
          return fmt::format("a value is required for '{}' but none was supplied", display_name(o));
        }
        auto n = parse_unsigned(*value);
        if (auto* reason = std::get_if<std::string>(&n)) {
          return fmt::format("invalid value '{}' for '{}': {}", text::lossy_utf8(*value), display_name(o),
                             *reason);
        }
        result.values.emplace(std::string(o.field), std::get<std::uint64_t>(n));
        return std::nullopt;
      }
    }
    // Not reached for the four kinds handled above; it only keeps the function from ending without
    // a return.
    return std::nullopt;
  }

  // The next argument as a value, unless it is missing or looks like an option.
  std::optional<std::string_view> next_value(std::size_t& i) const {
    if (i + 1 >= args.size()) return std::nullopt;
    std::string_view next = args[i + 1];
    if (next.size() > 1 && next[0] == '-') return std::nullopt;
    ++i;
    return next;
  }

  ParseOutcome run() {
    bool options_ended = false;
    // Index 0 is the program name. Every argument must be an option: a bare word, a lone "-" or an
    // empty string is an error. So is anything after "--", which therefore only allows the
    // argument list to end there.
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::string_view arg = args[i];
      if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
        return error(fmt::format("unexpected argument '{}' found", text::lossy_utf8(arg)));
      }
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      if (arg.starts_with("--")) {
        std::string_view body = arg.substr(2);
        std::optional<std::string_view> inline_value;
        // The split happens at the first '='. So "--model=a=b" gives the value "a=b", and
        // "--model=" gives an empty one.
        if (auto eq = body.find('='); eq != std::string_view::npos) {
          inline_value = body.substr(eq + 1);
          body = body.substr(0, eq);
        }
        // Help is handled here, not through the option table, so it can be neither repeated nor
        // given a value.
        if (body == "help") {
          if (inline_value) {
            return error(fmt::format("unexpected value '{}' for '--help' found; no more were expected",
                                     text::lossy_utf8(*inline_value)));
          }
          return HelpRequested{help_text(command, program)};
        }
        const OptionDef* o = find_long(command, body);
        if (o == nullptr) {
          return error(fmt::format("unexpected argument '{}' found", text::lossy_utf8(arg)));
        }
        std::optional<std::string_view> value = inline_value;
        // A value-taking option without '=' consumes the following argument, if next_value accepts
        // it.
        if (!value && o->kind != ValueKind::Flag) value = next_value(i);
        if (auto e = take(*o, value)) return error(*e);
        continue;
      }
      // A cluster of short options: "-h", "-f path", "-fpath", "-f=path".
      for (std::size_t k = 1; k < arg.size(); ++k) {
        char c = arg[k];
        // Help wins as soon as 'h' is reached in a cluster, so "-h" and "-xh" both print help,
        // provided no earlier letter fails.
        if (c == 'h') return HelpRequested{help_text(command, program)};
        const OptionDef* o = find_short(command, c);
        if (o == nullptr) {
          return error(fmt::format("unexpected argument '-{}' found", text::lossy_utf8(arg.substr(k, 1))));
        }
        std::optional<std::string_view> value;
        if (o->kind != ValueKind::Flag) {
          std::string_view rest = arg.substr(k + 1);
          if (rest.starts_with('=')) rest.remove_prefix(1);
          // A value-taking letter takes the rest of the cluster, so "-fpath" and "-f=path" both
          // give "path". If nothing follows the letter and the argument holds no '=', the value
          // comes from the next argument. "-f=" gives an empty value, which a Path rejects. The
          // loop breaks because the rest of the cluster was consumed.
          value = rest.empty() && arg.find('=') == std::string_view::npos ? next_value(i)
                                                                          : std::optional(rest);
          if (auto e = take(*o, value)) return error(*e);
          break;
        }
        if (auto e = take(*o, std::nullopt)) return error(*e);
      }
    }
    // Filling absent flags with false is what lets cli_args_from_parse_result demand a bool for
    // every flag.
    for (const auto& o : command.options) {
      if (o.kind == ValueKind::Flag && !result.values.contains(o.field)) {
        result.values.emplace(std::string(o.field), false);
      }
    }
    return std::move(result);
  }
};

}  // namespace

// Table rows are field, long name, short letter (0 for none), value name, kind and help. The field
// strings must match those used in cli_args_from_parse_result.
CommandDef cli_command() {
  return CommandDef{
      "korva",
      kAbout,
      {
          {"start_hidden", "start-hidden", 0, "", ValueKind::Flag, "Start with the main window hidden"},
          {"no_tray", "no-tray", 0, "", ValueKind::Flag, "Disable the system tray icon"},
          {"toggle_transcription", "toggle-transcription", 0, "", ValueKind::Flag,
           "Toggle transcription on/off (sent to running instance)"},
          {"toggle_post_process", "toggle-post-process", 0, "", ValueKind::Flag,
           "Toggle transcription with post-processing on/off (sent to running instance)"},
          {"cancel", "cancel", 0, "", ValueKind::Flag,
           "Cancel the current operation (sent to running instance)"},
          {"debug", "debug", 0, "", ValueKind::Flag, "Enable debug mode with verbose logging"},
          {"transcribe_file", "transcribe-file", 'f', "WAV", ValueKind::Path,
           "Transcribe this WAV (16 kHz mono) headlessly and exit. Runs the same batch "
           "transcription path as the app \u2014 no mic, no silence removal, no download (the "
           "model must already be installed). Long audio is still chunked at pauses, as in the app"},
          {"model", "model", 0, "MODEL", ValueKind::Text,
           "Model id to load for --transcribe-file (default: the selected model)"},
          {"device_index", "device-index", 0, "N", ValueKind::Unsigned,
           "Hard-select the compute device for --transcribe-file by its registry index (see "
           "--list-devices). Omit to use the persisted accelerator setting. Applies only to "
           "models of the local speech engine (whisper family)"},
          {"list_devices", "list-devices", 0, "", ValueKind::Flag,
           "List the local speech engine's compute devices with their indices and exit"},
          {"list_models", "list-models", 0, "", ValueKind::Flag,
           "List the available models (with ids) and exit. Pass an id to --model. Honors --json "
           "for machine-readable output"},
          {"repeat", "repeat", 0, "N", ValueKind::Unsigned,
           "Repeat the transcription N times (best_ms reports the fastest run)"},
          {"json", "json", 0, "", ValueKind::Flag, "Emit --transcribe-file results as JSON"},
      }};
}

std::string program_file_name(std::string_view argv0) {
  auto slash = argv0.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  // An argv[0] ending in '/' or empty falls back to "korva", so messages always name a program.
  if (name.empty()) name = "korva";
  return text::lossy_utf8(name);
}

std::string help_text(const CommandDef& command, std::string_view program) {
  std::string out = fmt::format("{}\n\nUsage: {} [OPTIONS]\n\nOptions:\n", command.about, program);
  for (const auto& o : command.options) {
    // Six spaces take the place of "  -f, ", so long names line up whether or not an option has a
    // short form.
    std::string names = o.short_name != 0 ? fmt::format("  -{}, ", o.short_name) : std::string(6, ' ');
    names += fmt::format("--{}", o.long_name);
    if (!o.value_name.empty()) names += fmt::format(" <{}>", o.value_name);
    out += fmt::format("{}\n          {}\n\n", names, o.help);
  }
  // Help is listed last because it is not in the table; run handles it itself.
  out += "  -h, --help\n          Print help\n";
  return out;
}

std::string usage_error_text(std::string_view message, std::string_view program) {
  return fmt::format("error: {}\n\nUsage: {} [OPTIONS]\n\nFor more information, try '--help'.\n",
                     message, program);
}

ParseOutcome parse_command_line(const CommandDef& command, const std::vector<std::string>& args) {
  // Without an argv[0], the name "korva" is used. The argument list is then empty, so run finds
  // nothing to parse and reports every flag false.
  Parser p{command, args, program_file_name(args.empty() ? "korva" : args[0]), {}};
  return p.run();
}

// The value is digits with an optional leading '+'. A '-', spaces or any other character gives
// "invalid digit", and so does a lone "+".
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::string("cannot parse a number from an empty value");
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in the value");
  std::uint64_t n = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in the value");
    auto d = static_cast<std::uint64_t>(c - '0');
    // This tests whether n*10+d would exceed the maximum without computing it. Example with
    // n=1844674407370955161: for d=5, (max-5)/10 is 1844674407370955161, which is not less than n,
    // so n becomes exactly the maximum. For d=6, (max-6)/10 is 1844674407370955160, which is less
    // than n, so the value is too large.
    if (n > (kMax - d) / 10) too_large = true;
    else n = n * 10 + d;
  }
  // Overflow is reported only after the whole value is scanned, so a later non-digit reports
  // "invalid digit" instead.
  if (too_large) return std::string("number too large (the largest is 18446744073709551615)");
  return n;
}

std::string FromParseError::message() const {
  return "the following required argument was not provided: " + field;
}

std::variant<CliArgs, FromParseError> cli_args_from_parse_result(const ParseResult& result) {
  CliArgs a;
  auto flag = [&](std::string_view field, bool& out) -> bool {
    auto it = result.values.find(field);
    // A flag that is missing or not a bool fails the conversion. Text and number fields are
    // optional and stay empty when absent or of another type.
    if (it == result.values.end() || !std::holds_alternative<bool>(it->second)) return false;
    out = std::get<bool>(it->second);
    return true;
  };
  auto text = [&](std::string_view field, std::optional<std::string>& out) {
    auto it = result.values.find(field);
    if (it != result.values.end() && std::holds_alternative<std::string>(it->second)) {
      out = std::get<std::string>(it->second);
    }
  };
  auto number = [&](std::string_view field, std::optional<std::uint64_t>& out) {
    auto it = result.values.find(field);
    if (it != result.values.end() && std::holds_alternative<std::uint64_t>(it->second)) {
      out = std::get<std::uint64_t>(it->second);
    }
  };
  struct FlagField {
    std::string_view name;
    bool CliArgs::*member;
  };
  // Member pointers let one loop fill every flag. A flag added to the option table but left out of
  // this list is never copied into CliArgs.
  static constexpr FlagField kFlags[] = {
      {"start_hidden", &CliArgs::start_hidden},
      {"no_tray", &CliArgs::no_tray},
      {"toggle_transcription", &CliArgs::toggle_transcription},
      {"toggle_post_process", &CliArgs::toggle_post_process},
      {"cancel", &CliArgs::cancel},
      {"debug", &CliArgs::debug},
      {"list_devices", &CliArgs::list_devices},
      {"list_models", &CliArgs::list_models},
      {"json", &CliArgs::json},
  };
  for (const auto& f : kFlags) {
    if (!flag(f.name, a.*(f.member))) return FromParseError{std::string(f.name)};
  }
  text("transcribe_file", a.transcribe_file);
  text("model", a.model);
  number("device_index", a.device_index);
  number("repeat", a.repeat);
  return a;
}

}  // namespace korva::app

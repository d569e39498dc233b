// The executable's command line: its definition (options, value names, help
// texts), a small parser for it, and the record `CliArgs` a successful parse is
// read into.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korva::app {

struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool toggle_post_process = false;
  bool cancel = false;
  bool debug = false;
  std::optional<std::string> transcribe_file;  // an OS path: any bytes, never empty
  std::optional<std::string> model;            // valid UTF-8
  std::optional<std::uint64_t> device_index;
  bool list_devices = false;
  bool list_models = false;
  std::optional<std::uint64_t> repeat;
  bool json = false;

  bool operator==(const CliArgs&) const = default;
};

enum class ValueKind { Flag, Path, Text, Unsigned };

struct OptionDef {
  std::string_view field;       // "start_hidden"; the long name is this with '-' for '_'
  std::string_view long_name;   // "start-hidden"
  char short_name = 0;          // 'f' or 0
  std::string_view value_name;  // "WAV", "MODEL", "N"; empty for flags
  ValueKind kind = ValueKind::Flag;
  std::string_view help;
};

struct CommandDef {
  std::string_view name;   // "korva"
  std::string_view about;  // first line of the help text
  std::vector<OptionDef> options;
};

// The command-line definition, built afresh on every call.
CommandDef cli_command();

// One parsed value: a flag's boolean, a text/path, or a number.
using ParsedValue = std::variant<bool, std::string, std::uint64_t>;

// What a successful parse found, by field name. Every flag is present (false
// when not given); value options only when given.
struct ParseResult {
  std::map<std::string, ParsedValue, std::less<>> values;
};

struct HelpRequested {
  std::string text;  // the help text, ending with a line feed
};

struct UsageError {
  std::string message;  // the whole text for standard error, ending with a line feed
};

using ParseOutcome = std::variant<ParseResult, HelpRequested, UsageError>;

// Parses `args` (element 0 is the program path) against `command`.
ParseOutcome parse_command_line(const CommandDef& command, const std::vector<std::string>& args);

// The help text of `command`, with `program` (the file name the executable was
// started as) in the usage line.
std::string help_text(const CommandDef& command, std::string_view program);

// "error: …" followed by the usage line and the hint to use --help.
std::string usage_error_text(std::string_view message, std::string_view program);

// Reads a parse result into the record; fails with the usage error text when a
// flag is missing from the result.
struct FromParseError {
  std::string field;
  std::string message() const;  // "the following required argument was not provided: <field>"
};
std::variant<CliArgs, FromParseError> cli_args_from_parse_result(const ParseResult& result);

// The base name of argument 0, as the usage line shows it.
std::string program_file_name(std::string_view argv0);

// Reads an unsigned decimal number: an optional '+' and one or more ASCII
// digits, up to 18446744073709551615. On failure the reason is returned.
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text);

}  // namespace korva::app

/*
 * Tests the command-line parser by running argument lists through parse_command_line against
 * cli_command(). That call yields one of three outcomes: a ParseResult, a UsageError carrying its
 * message, or HelpRequested. A ParseResult is then converted into a CliArgs record by
 * cli_args_from_parse_result. Accepted lines are compared as whole records, rejected ones by a
 * fragment of the error text plus its fixed prefix and usage line. Further tests cover when help
 * takes precedence, the order of the help text, a failing conversion and the program base name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"

namespace korva::app {
namespace {

using Args = std::vector<std::string>;

// Prepends a program path as the first argument, so each case lists only the arguments that follow
// it.
ParseOutcome parse(Args rest) {
  rest.insert(rest.begin(), "/opt/korva/korva");
  return parse_command_line(cli_command(), rest);
}

// On a usage error or help request this records a non-fatal failure with the message (or "help")
// and returns a default record, so the caller's comparison still runs. A failed conversion is
// reported by the EXPECT below, and std::get then throws, which gtest reports as a failure.
CliArgs parse_ok(const Args& rest) {
  auto outcome = parse(rest);
  auto* result = std::get_if<ParseResult>(&outcome);
  if (result == nullptr) {
    ADD_FAILURE() << "parse failed: "
                  << (std::holds_alternative<UsageError>(outcome) ? std::get<UsageError>(outcome).message
                                                                   : std::string("help"));
    return {};
  }
  auto converted = cli_args_from_parse_result(*result);
  EXPECT_TRUE(std::holds_alternative<CliArgs>(converted));
  return std::get<CliArgs>(converted);
}

// An empty argument list must convert to exactly the default-constructed record, so no field gets
// a non-default value by itself.
TEST(Cli, NoArgumentsGiveTheEmptyRecord) { EXPECT_EQ(parse_ok({}), CliArgs{}); }

// Each case compares the whole record, so a spelling that also set some other field would fail.
// The file option is tried separated, long, attached with '=' and glued directly to -f.
TEST(Cli, AcceptedCommandLines) {
  CliArgs file;
  file.transcribe_file = "/tmp/a b.wav";
  CliArgs device;
  device.device_index = 3;
  CliArgs big;
  // The largest 64-bit unsigned value, 2^64 − 1, is accepted. One more, 18446744073709551616, is
  // rejected as too large in the usage-error cases.
  big.repeat = 18446744073709551615ull;
  CliArgs zero;
  zero.repeat = 0;
  CliArgs json_models;
  json_models.json = true;
  json_models.list_models = true;
  CliArgs model_only;
  model_only.model = "whisper-small";
  CliArgs all_flags;
  all_flags.start_hidden = all_flags.no_tray = all_flags.toggle_transcription = true;
  all_flags.toggle_post_process = all_flags.cancel = all_flags.debug = true;
  all_flags.list_devices = true;
  CliArgs empty_model;
  // An attached empty value for --model is kept as the empty string, whereas "--transcribe-file="
  // and "-f=" are usage errors below.
  empty_model.model = "";
  CliArgs not_unicode_path;
  // A path with bytes that are not valid UTF-8 is accepted for -f, while the same kind of byte for
  // --model is rejected with "invalid UTF-8".
  not_unicode_path.transcribe_file = std::string("/tmp/\xff\xfe.wav");

  struct Case {
    Args args;
    CliArgs want;
  } cases[] = {
      {{"-f", "/tmp/a b.wav"}, file},
      {{"--transcribe-file", "/tmp/a b.wav"}, file},
      {{"--transcribe-file=/tmp/a b.wav"}, file},
      {{"-f/tmp/a b.wav"}, file},
      {{"-f=/tmp/a b.wav"}, file},
      {{"--device-index", "+3"}, device},
      {{"--device-index=3"}, device},
      {{"--device-index", "0003"}, device},
      {{"--repeat", "18446744073709551615"}, big},
      {{"--repeat", "0"}, zero},
      {{"--list-models", "--json"}, json_models},
      {{"--json", "--list-models"}, json_models},
      {{"--model", "whisper-small"}, model_only},
      {{"--model=whisper-small"}, model_only},
      {{"--model="}, empty_model},
      {{"--list-devices", "--cancel", "--debug", "--toggle-post-process", "--toggle-transcription", "--no-tray",
        "--start-hidden"},
       all_flags},
      {{"-f", std::string("/tmp/\xff\xfe.wav")}, not_unicode_path},
      {{"--debug", "--"}, [] { CliArgs a; a.debug = true; return a; }()},
  };
  for (const auto& c : cases) {
    // Prints the argument list of the failing case so it can be told apart from the others.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(parse_ok(c.args), c.want);
  }
}

// Each rejection must contain its fragment, start with "error: " and include the usage line.
// "--device-index -1" counts as a missing value because the separate "-1" is not taken as its
// value, while "--device-index=-1" reaches the number parser and fails on the digit. A lone "+"
// fails although "+3" is accepted, and after "--" an option such as --json is refused.
TEST(Cli, UsageErrors) {
  struct Case {
    Args args;
    std::string fragment;  // part of the message that names the fault
  } cases[] = {
      {{"--bogus"}, "'--bogus'"},
      {{"--version"}, "'--version'"},
      {{"-V"}, "'-V'"},
      {{"stray"}, "'stray'"},
      {{"-"}, "'-'"},
      {{"--debug", "--transcribe-worker"}, "'--transcribe-worker'"},
      {{"--Transcribe-Worker"}, "'--Transcribe-Worker'"},
      {{"--start-hidden", "--start-hidden"}, "'--start-hidden' cannot be used multiple times"},
      {{"--model", "a", "--model=b"}, "'--model <MODEL>' cannot be used multiple times"},
      {{"-f", "a.wav", "--transcribe-file", "b.wav"}, "cannot be used multiple times"},
      {{"--debug=true"}, "unexpected value 'true' for '--debug'"},
      {{"--json="}, "unexpected value '' for '--json'"},
      {{"--device-index", "-1"}, "a value is required for '--device-index <N>'"},
      {{"--device-index=-1"}, "invalid value '-1' for '--device-index <N>': invalid digit"},
      {{"--device-index", "0x10"}, "invalid value '0x10' for '--device-index <N>': invalid digit"},
      {{"--device-index="}, "invalid value '' for '--device-index <N>': cannot parse a number from an empty value"},
      {{"--device-index", "18446744073709551616"}, "invalid value '18446744073709551616' for '--device-index <N>': number too large"},
      {{"--repeat", "+"}, "invalid value '+' for '--repeat <N>': invalid digit"},
      {{"--repeat", " 3"}, "invalid digit"},
      {{"--repeat", "3.0"}, "invalid digit"},
      {{"--repeat"}, "a value is required for '--repeat <N>'"},
      {{"--model"}, "a value is required for '--model <MODEL>'"},
      {{"--model", std::string("\xff")}, "invalid UTF-8"},
      {{"--transcribe-file="}, "a value is required for '--transcribe-file <WAV>'"},
      {{"-f"}, "a value is required for '--transcribe-file <WAV>'"},
      {{"-f="}, "a value is required for '--transcribe-file <WAV>'"},
      {{"--debug", "--", "--json"}, "'--json'"},
      {{"--help=yes"}, "unexpected value 'yes' for '--help'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto outcome = parse(c.args);
    // ASSERT returns from the whole test, so one case that does not give a UsageError hides every
    // later case.
    ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
    const std::string& text = std::get<UsageError>(outcome).message;
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("error: ")) << text;
    EXPECT_NE(text.find("\nUsage: korva [OPTIONS]\n"), std::string::npos) << text;
  }
}

// Help wins even when a bogus option or a repeated flag follows it, as in "--start-hidden -h
// --start-hidden". An error placed before the help option wins instead.
TEST(Cli, HelpWinsOnlyWhenItComesBeforeAnError) {
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"--debug", "--help"}, Args{"--help", "--bogus"},
                           Args{"--start-hidden", "-h", "--start-hidden"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse(args)));
  }
  EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"--bogus", "--help"})));
}

TEST(Cli, HelpListsAboutUsageAndOptionsInOrder) {
  // The program name passed here replaces the one in the usage line, so the usage line reads
  // "korva-test".
  std::string help = help_text(cli_command(), "korva-test");
  EXPECT_TRUE(help.starts_with("korva - read, write and speak across languages\n")) << help;
  EXPECT_NE(help.find("Usage: korva-test [OPTIONS]"), std::string::npos);
  const char* in_order[] = {"--start-hidden",
                            "Start with the main window hidden",
                            "--no-tray",
                            "Disable the system tray icon",
                            "--toggle-transcription",
                            "Toggle transcription on/off (sent to running instance)",
                            "--toggle-post-process",
                            "Toggle transcription with post-processing on/off (sent to running instance)",
                            "--cancel",
                            "Cancel the current operation (sent to running instance)",
                            "--debug",
                            "Enable debug mode with verbose logging",
                            "-f, --transcribe-file <WAV>",
                            "Transcribe this WAV (16 kHz mono) headlessly and exit.",
                            "--model <MODEL>",
                            "Model id to load for --transcribe-file (default: the selected model)",
                            "--device-index <N>",
                            "Hard-select the compute device for --transcribe-file by its registry index (see "
                            "--list-devices). Omit to use the persisted accelerator setting.",
                            "--list-devices",
                            "--list-models",
                            "List the available models (with ids) and exit. Pass an id to --model. Honors "
                            "--json for machine-readable output",
                            "--repeat <N>",
                            "Repeat the transcription N times (best_ms reports the fastest run)",
                            "--json",
                            "Emit --transcribe-file results as JSON",
                            "-h, --help"};
  // Search cursor: each piece is looked for only after the end of the previous match, so a missing
  // piece and a piece out of order both fail at the find.
  std::size_t at = 0;
  for (const char* piece : in_order) {
    auto found = help.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
    at = found + std::string_view(piece).size();
  }
}

TEST(Cli, ConversionNamesTheMissingFlag) {
  auto outcome = parse({"--debug"});
  auto result = std::get<ParseResult>(outcome);
  // Erasing one value from a successful parse makes the conversion fail, and its message must name
  // exactly that key.
  result.values.erase("start_hidden");
  auto converted = cli_args_from_parse_result(result);
  ASSERT_TRUE(std::holds_alternative<FromParseError>(converted));
  EXPECT_EQ(std::get<FromParseError>(converted).message(),
            "the following required argument was not provided: start_hidden");
}

TEST(Cli, ProgramFileNameIsTheBaseName) {
  // Only the directories are stripped, and an extension such as ".bin" stays.
  EXPECT_EQ(program_file_name("/opt/x/korva"), "korva");
  EXPECT_EQ(program_file_name("korva.bin"), "korva.bin");
}

}  // namespace
}  // namespace korva::app

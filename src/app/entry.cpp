/*
 * Runs first in every process started from the executable: it sets the Vulkan loader's layer
 * variable, sends a worker process to its own entry, and parses the command line. Then it hands
 * the resulting CliArgs to run(). Help goes to standard output with status 0, and usage errors go
 * to standard error with status 2.
 */
#include "app/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "app/cli.h"
#include "app/run.h"
#include "app/worker_entry.h"
#include "base/env.h"

namespace korva::app {

std::optional<std::string> apply_vulkan_layer_policy() {
  // A value that is already present, even an empty one, is left as it is.
  if (std::getenv("VK_LOADER_LAYERS_DISABLE") != nullptr) return std::nullopt;
  if (env_flag("KORVA_KEEP_VULKAN_IMPLICIT_LAYERS")) return std::nullopt;
  if (::setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

int process_main(const std::vector<std::string>& args) {
  if (auto err = apply_vulkan_layer_policy()) {
    std::fputs(fmt::format("failed to set VK_LOADER_LAYERS_DISABLE to \"~implicit~\": {}\n", *err).c_str(),
               stderr);
    // Status 101 tells this start-up failure apart from the usage status 2.
    return 101;
  }

  // The worker flag is recognized only as argument 1 and before any parsing, so a worker process
  // never reaches the user command line's parser.
  if (args.size() > 1 && args[1] == "--transcribe-worker") return transcribe_worker_main(args);

  ParseOutcome outcome = parse_command_line(cli_command(), args);
  if (auto* help = std::get_if<HelpRequested>(&outcome)) {
    std::fputs(help->text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (auto* usage = std::get_if<UsageError>(&outcome)) {
    std::fputs(usage->message.c_str(), stderr);
    return 2;
  }
  // Only ParseResult can remain here, because both other alternatives have already returned.
  auto converted = cli_args_from_parse_result(std::get<ParseResult>(outcome));
  if (auto* e = std::get_if<FromParseError>(&converted)) {
    std::string program = program_file_name(args.empty() ? "korva" : args[0]);
    std::fputs(usage_error_text(e->message(), program).c_str(), stderr);
    return 2;
  }
  return run(std::get<CliArgs>(std::move(converted)));
}

}  // namespace korva::app

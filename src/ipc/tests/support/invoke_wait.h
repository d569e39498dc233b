// Test support: one call through an application's dispatcher, waited for.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "shell/app.h"
#include "shell/invoke.h"

namespace korva::ipc::testing {

// The answer of a call: success or failure and the answer's JSON text.
struct Answer {
  bool ok = false;
  std::string text;
  friend bool operator==(const Answer&, const Answer&) = default;
  friend void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "error ") << a.text; }
};

// Invokes `command` from the window "main" and waits up to `timeout` for its
// answer; an unanswered call gives {false, "<no answer>"}.
Answer invoke_and_wait(const shell::App& app, const std::string& command, shell::InvokeBody body,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace korva::ipc::testing

// One line of the harness's input, read into what it asks for: a call, an event
// sent by a page, a request of a window, a control line of the stand-ins, or a
// refusal that is answered as a bad request line. Reading touches nothing;
// main.cpp acts on the result.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/invoke.h"

namespace korva::harness {

// A call: its id (copied into the answer) and the call, still without a reply.
struct CallLine {
  nlohmann::json id;
  shell::InvokeCall call;
};
// An event sent by a page of `window`, its payload members in the page's order.
struct EmitLine {
  std::string window;
  std::string event;
  shell::Payload payload;
};
// A request of a window, answered from the embedded pages (the page protocol)
// or from the recordings folder (the asset protocol).
struct ServeLine {
  enum class Protocol { Page, Asset };
  nlohmann::json id;
  Protocol protocol = Protocol::Page;
  std::string request;
};
// A control line of the stand-ins.
struct SimLine {
  nlohmann::json id;
  std::string verb;
  nlohmann::json args;
};
// A line that is none of the above, with why ("not a JSON object", ...).
struct RefusedLine {
  nlohmann::json id;
  std::string why;
};

using InputLine = std::variant<CallLine, EmitLine, ServeLine, SimLine, RefusedLine>;

InputLine read_input_line(std::string_view text);

// Compact JSON with invalid UTF-8 replaced, as every output line is written.
std::string dump(const nlohmann::json& value);
std::string dump(const shell::Payload& value);

// An answer line: {"id":…,"ok":…,"value"|"error":…}, `json_text` as it is.
std::string answer_line(const nlohmann::json& id, bool ok, std::string_view json_text);
// The answer to a refused line: "bad request line: " and why, as the error.
std::string refusal_answer(const RefusedLine& refused);

}  // namespace korva::harness

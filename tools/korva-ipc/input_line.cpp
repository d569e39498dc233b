/*
 * Turns one text line into the InputLine variant and formats the answer lines written back. Keys
 * are tried in a fixed order: emit, serve, sim, then cmd, so a line carrying several of them is
 * read as the first found. The id is read right after parsing, so refusals after that point echo
 * it. Lines that are too deep or not a JSON object are refused with a null id.
 */
#include "input_line.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"

namespace korva::harness {

// Indent -1 gives one compact line. With ensure_ascii off, text stays UTF-8, and invalid bytes are
// replaced rather than throwing.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const shell::Payload& value) {
  return value.dump(-1, ' ', false, shell::Payload::error_handler_t::replace);
}

// `json_text` is inserted verbatim and must already be JSON. For example, id 7, not ok and "\"x\""
// give {"id":7,"ok":false,"error":"x"}.
std::string answer_line(const nlohmann::json& id, bool ok, std::string_view json_text) {
  return fmt::format("{{\"id\":{},\"ok\":{},\"{}\":{}}}", dump(id), ok ? "true" : "false", ok ? "value" : "error",
                     json_text);
}

std::string refusal_answer(const RefusedLine& refused) {
  return answer_line(refused.id, false, dump(nlohmann::json("bad request line: " + refused.why)));
}

InputLine read_input_line(std::string_view text) {
  nlohmann::json id = nullptr;
  // Captures `id` by reference, so a refusal made after it is read carries that id.
  auto refuse = [&](std::string why) -> InputLine { return RefusedLine{id, std::move(why)}; };
  // Checked on the text: a value nested this deep must never be built, since
  // copying and writing it would exhaust the stack.
  if (!json::nesting_within_limit(text)) {
    return refuse(fmt::format("arrays and objects nest deeper than {} levels", json::kMaxNesting));
  }
  // With exceptions off, bad text yields a discarded value instead of throwing.
  nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (line.is_discarded() || !line.is_object()) return refuse("not a JSON object");
  if (line.contains("id")) id = line["id"];
  // EmitLine keeps no id, so an event line gets no answer line. Its window defaults to "main".
  if (line.contains("emit")) {
    if (!line["emit"].is_string()) return refuse("\"emit\" must be a string");
    if (line.contains("window") && !line["window"].is_string()) return refuse("\"window\" must be a string");
    EmitLine emit{line.value("window", std::string("main")), line["emit"].get<std::string>(), nullptr};
    // Parsed again in order, so the listeners see the members as the page wrote them.
    if (line.contains("payload")) {
      auto ordered = shell::Payload::parse(text, nullptr, false);
      emit.payload = ordered["payload"];
    }
    return emit;
  }
  if (line.contains("serve")) {
    if (!line["serve"].is_string()) return refuse("\"serve\" must be a string");
    ServeLine serve{id, ServeLine::Protocol::Page, line["serve"].get<std::string>()};
    // A missing protocol keeps Page. A non-string protocol matches neither "asset" nor "page" and
    // is refused.
    if (line.contains("protocol")) {
      const auto& protocol = line["protocol"];
      if (protocol == "asset") serve.protocol = ServeLine::Protocol::Asset;
      else if (protocol != "page") return refuse("\"protocol\" is \"page\" or \"asset\"");
    }
    return serve;
  }
  if (line.contains("sim")) {
    if (!line["sim"].is_string()) return refuse("\"sim\" must be a string");
    // The args are not type-checked here; they reach the verb as written, or as {} when absent.
    return SimLine{id, line["sim"].get<std::string>(),
                   line.contains("args") ? line["args"] : nlohmann::json::object()};
  }
  if (!line.contains("cmd") || !line["cmd"].is_string()) return refuse("missing \"cmd\"");
  CallLine call{id, {}};
  call.call.command = line["cmd"].get<std::string>();
  if (line.contains("window")) {
    if (!line["window"].is_string()) return refuse("\"window\" must be a string");
    call.call.window = line["window"].get<std::string>();
  }
  // For example, "bytes":[0,255] gives two bytes, and 256 or -1 refuses the line. Without "bytes",
  // args pass unchecked, defaulting to {}.
  if (line.contains("bytes")) {
    // A raw byte payload instead of JSON arguments.
    if (!line["bytes"].is_array()) return refuse("\"bytes\" must be an array of byte values");
    std::vector<std::uint8_t> bytes;
    for (const auto& b : line["bytes"]) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return refuse("\"bytes\" must hold 0..255");
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    call.call.body = std::move(bytes);
  } else {
    call.call.body = line.contains("args") ? line["args"] : nlohmann::json::object();
  }
  return call;
}

}  // namespace korva::harness

/*
 * Turns a transcript into the text to paste by way of a language model. The two placeholder
 * helpers shape the prompt, and post_process_transcription walks the settings to a provider, a
 * model and a prompt, then makes a structured request, a plain one, or the structured one followed
 * by the plain one. post_process_with_timeout runs that call on a detached thread and polls for
 * the answer, the deadline and the caller's abandonment. Only a failed run, a timeout, a thread
 * that could not start or a blank answer set the fall-back flag; a skipped run keeps the
 * transcript without it.
 */
#include "dictation/post_process.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/channel.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "online/messages.h"

namespace korva::dictation {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::actions";
// Each wait for the answer lasts at most this long before `abandoned` and the deadline are looked
// at again, so this bounds how late an abandonment is noticed.
constexpr std::chrono::milliseconds kAbandonPoll{25};

// The answer schema of the structured attempt.
nlohmann::ordered_json transcription_schema() {
  // ordered_json keeps the keys in the order they are set here; additionalProperties false asks
  // for no field besides transcription.
  nlohmann::ordered_json schema;
  schema["type"] = "object";
  schema["properties"]["transcription"] = {{"type", "string"},
                                           {"description", "The cleaned and processed transcription text"}};
  schema["required"] = nlohmann::ordered_json::array({"transcription"});
  schema["additionalProperties"] = false;
  return schema;
}

template <class Map>
std::string value_or_empty(const Map& map, const std::string& key) {
  // A missing key gives an empty string: an empty model then fails the blank check, and an empty
  // API key is passed on as it is.
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The parser's message without the part that quotes what it read: that part
// holds the model's answer, which is the person's dictation rewritten.
std::string parse_error_text(const std::string& message) {
  // Everything from the first "; last read:" on is dropped; a message without that marker is kept
  // whole.
  auto cut = message.find("; last read:");
  return cut == std::string::npos ? message : message.substr(0, cut);
}

PostProcessResult failed() { return {PostProcessResult::Kind::Failed, {}}; }
PostProcessResult no_prompt() { return {PostProcessResult::Kind::Failed, {}, true}; }
PostProcessResult processed(std::string text) { return {PostProcessResult::Kind::Processed, std::move(text)}; }

}  // namespace

std::string prompt_without_placeholder(std::string_view prompt) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t next = prompt.find(kOutputPlaceholder, at);
    // The text between placeholders is copied: "Fix ${output} now" gives "Fix " and " now", joined
    // as "Fix  now"; trimming only touches the ends, so the doubled space stays.
    out.append(prompt.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + kOutputPlaceholder.size();
  }
  return text::trim(out);
}

std::string fill_prompt(std::string_view prompt, std::string_view transcript) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    // Only the prompt is searched, from `at` on, so a placeholder inside the transcript is never
    // replaced: "A ${output} B" with "x" gives "A x B", and a prompt without a placeholder comes
    // back unchanged, without the transcript.
    std::size_t next = prompt.find(kOutputPlaceholder, at);
    if (next == std::string_view::npos) {
      out.append(prompt.substr(at));
      return out;
    }
    out.append(prompt.substr(at, next - at));
    out.append(transcript);
    at = next + kOutputPlaceholder.size();
  }
}

PostProcessResult post_process_transcription(online::LlmClient& client, const settings::AppSettings& settings,
                                             const std::string& transcript, const online::HttpCancel& cancel) {
  // A blank transcript is Skipped rather than Failed, so the caller keeps it without a fall-back
  // flag.
  if (text::is_blank(transcript)) {
    log::debug(kTarget, "Post-processing skipped because the transcription is empty");
    return {PostProcessResult::Kind::Skipped, {}};
  }
  const settings::PostProcessProvider* provider = nullptr;
  for (const auto& p : settings.post_process_providers)
    if (p.id == settings.post_process_provider_id) {
      provider = &p;
      break;
    }
  if (!provider) {
    log::debug(kTarget, "Post-processing enabled but no provider is selected");
    return failed();
  }
  const std::string model = value_or_empty(settings.post_process_models, provider->id);
  if (text::is_blank(model)) {
    log::debug(kTarget, "Post-processing skipped because provider '{}' has no model configured", provider->id);
    return failed();
  }
  // Only the two prompt checks return no_prompt(): an unset selection, or an id with no prompt
  // behind it. A selected prompt that is blank is a plain failure.
  if (!settings.post_process_selected_prompt_id) {
    log::debug(kTarget, "Post-processing skipped because no prompt is selected");
    return no_prompt();
  }
  const settings::LLMPrompt* prompt = nullptr;
  for (const auto& p : settings.post_process_prompts)
    if (p.id == *settings.post_process_selected_prompt_id) {
      prompt = &p;
      break;
    }
  if (!prompt) {
    log::debug(kTarget, "Post-processing skipped because prompt '{}' was not found",
               *settings.post_process_selected_prompt_id);
    return no_prompt();
  }
  if (text::is_blank(prompt->prompt)) {
    log::debug(kTarget, "Post-processing skipped because the selected prompt is empty");
    return failed();
  }
  log::debug(kTarget, "Starting LLM post-processing with provider '{}' (model: {})", provider->id, model);

  const std::string api_key = value_or_empty(settings.post_process_api_keys.entries, provider->id);
  // Two provider ids get reasoning turned off, in the structured request and in the plain one.
  const bool disable_reasoning = provider->id == "openrouter" || provider->id == "custom";

  if (provider->supports_structured_output) {
    log::debug(kTarget, "Using structured outputs for provider '{}'", provider->id);
    // One provider id ends here as Failed, before any request and without trying the plain path.
    if (provider->id == "apple_intelligence") {
      log::debug(kTarget, "Apple Intelligence provider selected on unsupported platform");
      return failed();
    }
    // The transcript and the placeholder-free prompt go as separate inputs together with the
    // schema, rather than as one filled prompt.
    online::LlmAnswer answer = online::send_chat_completion(
        client, *provider, api_key, model, transcript, prompt_without_placeholder(prompt->prompt),
        nlohmann::ordered_json(transcription_schema()), disable_reasoning, cancel);
    // Only a request error drops through to the plain attempt below; an answer without content
    // ends as Failed, and any content ends the run here.
    if (!answer) {
      log::warn(kTarget, "Structured output failed for provider '{}': {}. Falling back to legacy mode.", provider->id,
                answer.error());
    } else if (!answer->has_value()) {
      log::error(kTarget, "LLM API response has no content");
      return failed();
    } else {
      const std::string stripped = online::strip_think_block(**answer);
      nlohmann::json parsed;
      try {
        parsed = nlohmann::json::parse(stripped);
      } catch (const nlohmann::json::exception& e) {
        log::error(kTarget, "Failed to parse structured output JSON: {}. Returning raw content.",
                   parse_error_text(e.what()));
        return processed(online::strip_invisible_chars(stripped));
      }
      // The field must exist and be a string; any other JSON is returned raw, like a parse
      // failure.
      if (parsed.is_object() && parsed.contains("transcription") && parsed["transcription"].is_string()) {
        std::string result = online::strip_invisible_chars(parsed["transcription"].get<std::string>());
        log::debug(kTarget, "Structured output post-processing succeeded for provider '{}'. Output length: {} chars",
                   provider->id, text::char_count(result));
        return processed(std::move(result));
      }
      log::error(kTarget, "Structured output response missing 'transcription' field");
      return processed(online::strip_invisible_chars(stripped));
    }
  }

  // The plain attempt sends the prompt with the transcript spliced in, in the format the
  // provider's api_format names, and with no schema.
  const std::string filled = fill_prompt(prompt->prompt, transcript);
  log::debug(kTarget, "Processed prompt length: {} chars", text::char_count(filled));
  online::LlmAnswer answer =
      provider->api_format == settings::PostProcessApiFormat::Anthropic
          ? online::send_anthropic_messages(client, *provider, api_key, model, filled, cancel)
          : online::send_chat_completion(client, *provider, api_key, model, filled, std::nullopt, std::nullopt,
                                         disable_reasoning, cancel);
  if (!answer) {
    log::error(kTarget, "LLM post-processing failed for provider '{}': {}. Falling back to original transcription.",
               provider->id, answer.error());
    return failed();
  }
  if (!answer->has_value()) {
    log::error(kTarget, "LLM API response has no content");
    return failed();
  }
  // The think block is cut first and invisible characters after it, the same order the structured
  // path uses.
  std::string result = online::strip_invisible_chars(online::strip_think_block(**answer));
  log::debug(kTarget, "LLM post-processing succeeded for provider '{}'. Output length: {} chars", provider->id,
             text::char_count(result));
  return processed(std::move(result));
}

std::optional<PostProcessOutcome> post_process_with_timeout(const PostProcessDeps& deps, const std::string& transcript,
                                                            bool requested, const std::function<bool()>& abandoned) {
  // One settings snapshot serves both the request and the prompt text reported on success, so the
  // two match.
  const settings::AppSettings settings = deps.get_settings();
  PostProcessOutcome outcome;
  outcome.final_text = transcript;
  // Not requested: the transcript unchanged, no thread and no fall-back flag.
  if (!requested) return outcome;

  Clock& clock = deps.clock ? *deps.clock : *real_clock();
  const SteadyTime deadline = clock.now() + kPostProcessLimit;
  online::HttpCancel cancel;
  auto [reply, result] = reply_channel<PostProcessResult>();
  // The work runs on a thread of its own so that the limit and the caller's
  // cancellation can end the wait; the request it is making is then cancelled
  // and its late answer goes nowhere.
  auto work = [client = deps.client, settings, transcript, cancel, reply = std::move(reply)]() mutable {
    // A missing client yields Failed through the same channel, so the wait sees it like any other
    // answer.
    reply.send(client ? post_process_transcription(*client, settings, transcript, cancel) : failed());
  };
  try {
    spawn_thread("post-process", std::move(work)).detach();
  } catch (const std::system_error& e) {
    log::error(kTarget, "Failed to start post-processing: {}", e.what());
    outcome.post_process_fell_back = true;
    return outcome;
  }

  std::optional<PostProcessResult> done;
  for (;;) {
    // Abandonment is asked before each look at the answer, so it wins even over an answer that is
    // already waiting.
    if (abandoned && abandoned()) {
      cancel.cancel();
      return std::nullopt;
    }
    auto got = result.try_recv();
    if (got) {
      done = std::move(*got);
      break;
    }
    // The sender went away without sending, so the run counts as failed instead of waiting out the
    // limit.
    if (got.error() == RecvError::Disconnected) {
      done = failed();  // the work ended without an answer
      break;
    }
    const SteadyTime now = clock.now();
    if (now >= deadline) break;
    // An answer that has arrived by the limit is taken: the wait returns it
    // before the limit is looked at again.
    if (auto got_in_time = result.recv_until(clock, std::min(deadline, now + kAbandonPoll))) {
      done = std::move(*got_in_time);
      break;
    }
  }
  // Only the deadline leaves the loop without an answer; the request is then cancelled and the
  // transcript is flagged.
  if (!done) {
    cancel.cancel();
    log::warn(kTarget, "Post-processing timed out after 60s; pasting the original transcription");
    outcome.post_process_fell_back = true;
    return outcome;
  }
  switch (done->kind) {
    // A Failed result carries its no-prompt flag over into the outcome.
    case PostProcessResult::Kind::Skipped: return outcome;
    case PostProcessResult::Kind::Failed:
      outcome.post_process_fell_back = true;
      outcome.no_prompt_selected = done->no_prompt_selected;
      return outcome;
    case PostProcessResult::Kind::Processed: break;
  }
  // A Processed answer that is blank after cleaning counts as a fall-back, and the transcript
  // stays.
  if (text::is_blank(done->text)) {
    log::warn(kTarget, "Post-processing returned an empty response. Falling back to original transcription.");
    outcome.post_process_fell_back = true;
    return outcome;
  }
  outcome.final_text = done->text;
  outcome.post_processed_text = std::move(done->text);
  // The selected prompt's raw text, placeholder included, is found again by id in the same
  // snapshot and reported.
  if (settings.post_process_selected_prompt_id) {
    for (const auto& p : settings.post_process_prompts)
      if (p.id == *settings.post_process_selected_prompt_id) {
        outcome.post_process_prompt = p.prompt;
        break;
      }
  }
  return outcome;
}

}  // namespace korva::dictation

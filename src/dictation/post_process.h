// Language-model post-processing of a transcript: the selected prompt filled
// with the transcript goes to the selected provider with its model, and the
// answer replaces the transcript. A provider that supports structured output
// is asked for a JSON object first; without that support, or after that
// attempt failed, the filled prompt goes in the provider's own format. The
// whole run is bounded by 60 seconds, and every way it can fail ends in the
// transcript itself, flagged as a fall-back. Logs under
// korva_app_lib::actions; the transcript never reaches the log.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "online/http.h"
#include "online/llm_client.h"
#include "settings/app_settings.h"

namespace korva::dictation {

inline constexpr std::chrono::seconds kPostProcessLimit{60};
inline constexpr std::string_view kOutputPlaceholder = "${output}";

// What the caller pastes, stores and reports.
struct PostProcessOutcome {
  std::string final_text;  // the answer after a success, else the transcript
  std::optional<std::string> post_processed_text;  // the answer, after a success only
  std::optional<std::string> post_process_prompt;  // the selected prompt's text, after a success only
  bool post_process_fell_back = false;  // requested, but the transcript is used instead
  // With the fall-back: nothing was attempted because no prompt (or only a
  // deleted one) is selected, which the person can put right.
  bool no_prompt_selected = false;
  friend bool operator==(const PostProcessOutcome&, const PostProcessOutcome&) = default;
};

struct PostProcessResult {
  enum class Kind { Skipped, Processed, Failed };
  Kind kind = Kind::Skipped;
  std::string text;  // Processed: the cleaned answer
  bool no_prompt_selected = false;  // Failed: no prompt, or a deleted one, is selected
  friend bool operator==(const PostProcessResult&, const PostProcessResult&) = default;
};

// The prompt with every "${output}" removed, then trimmed.
std::string prompt_without_placeholder(std::string_view prompt);
// The prompt with every "${output}" replaced by the transcript in one pass
// from left to right: a placeholder inside the transcript stays as it is.
std::string fill_prompt(std::string_view prompt, std::string_view transcript);

// Decides from the settings whether a request can be made, makes it (at most
// two attempts) and reads the answer. Runs on the calling thread; `cancel`
// abandons a request in flight (the run then ends as Failed).
PostProcessResult post_process_transcription(online::LlmClient& client, const settings::AppSettings& settings,
                                             const std::string& transcript,
                                             const online::HttpCancel& cancel = online::HttpCancel());

struct PostProcessDeps {
  std::shared_ptr<online::LlmClient> client;
  std::function<settings::AppSettings()> get_settings;
  std::shared_ptr<Clock> clock;  // the 60 s limit; none: the real clock
};

// Reads the settings once and, when `requested`, runs post_process_transcription
// on a thread of its own under the 60 s limit (an answer that has arrived when
// the limit passes is still taken). Returns the outcome, or none when
// `abandoned` (asked at least every 25 ms) answered true first: the request in
// flight is then cancelled and nothing is reported.
std::optional<PostProcessOutcome> post_process_with_timeout(const PostProcessDeps& deps, const std::string& transcript,
                                                            bool requested,
                                                            const std::function<bool()>& abandoned = {});

}  // namespace korva::dictation

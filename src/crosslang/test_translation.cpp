/*
 * Runs one sample translation for the settings page's test. It resolves the provider from the
 * settings and settles the source language once. When the run would send nothing, it returns the
 * text unchanged with only a total time. Otherwise it streams through translate_message while a
 * sink records the time to the first text. It returns the text, languages, provider label, model
 * and timings. Every failure becomes one sentence from popup::user_message.
 * register_translation_commands exposes this over IPC and serializes the result to JSON.
 */
#include "crosslang/test_translation.h"

#include <mutex>
#include <optional>

#include "crosslang/translate.h"
#include "popup/user_texts.h"
#include "settings/app_state.h"

namespace korva::crosslang {

namespace {

// A failure as the person reads it; only api_error carries the provider's message.
std::string sentence(bool french, const TranslateError& error) {
  std::optional<std::string_view> detail;
  // Only ApiError passes its text as detail; every other kind is described by its code alone.
  if (error.kind() == TranslateError::Kind::ApiError) detail = error.text();
  return popup::user_message(french, error.code(), detail);
}

double whole_ms(std::chrono::nanoseconds d) {
  // A negative duration reads as 0. duration_cast truncates, so 1.9 ms reports 1.0.
  return d.count() < 0 ? 0.0 : static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::expected<TestTranslation, std::string> test_translation(TranslationClient& client,
                                                             const settings::AppSettings& settings, bool french,
                                                             const std::string& text,
                                                             const std::string& target_language) {
  auto provider = resolve_translation_provider(settings);
  if (!provider) return std::unexpected(sentence(french, provider.error()));

  // Timings read the client's own clock and start only after the provider has been resolved.
  Clock& clock = client.clock();
  const SteadyTime start = clock.now();
  TranslateRequest request{text, target_language, std::nullopt, std::nullopt, false};
  // The run's own decision, taken first: a text it would not send is reported
  // as such, since naming a provider and a time to the first word for it would
  // tell the person that a provider works which was never asked.
  std::optional<std::string> source = resolve_source_language(client, request);
  if (auto unchanged = unchanged_translation(request, source)) {
    TestTranslation out;
    out.text = std::move(unchanged->text);
    out.source_lang = std::move(unchanged->source_lang);
    out.target_lang = std::move(unchanged->target_lang);
    out.total_ms = whole_ms(clock.now() - start);
    return out;
  }
  request.source_lang = std::move(source);  // settled: the run does not detect again

  // The sink writes first_token_ms and the result reads it, both under mu. Only the first chunk
  // sets it, and later chunks leave it unchanged.
  std::mutex mu;
  std::optional<double> first_token_ms;
  auto sink = [&](const std::string&) {
    std::lock_guard lock(mu);
    if (!first_token_ms) first_token_ms = whole_ms(clock.now() - start);
  };
  auto translation = translate_message(client, request, *provider, sink);
  // On failure the first-token time already recorded is dropped with everything else.
  if (!translation) return std::unexpected(sentence(french, translation.error()));

  TestTranslation out;
  {
    std::lock_guard lock(mu);
    out.first_token_ms = first_token_ms;
  }
  // The total is taken after the run returns, so it is never earlier than the first-token time on
  // the same clock.
  out.total_ms = whole_ms(clock.now() - start);
  out.text = std::move(translation->text);
  out.source_lang = std::move(translation->source_lang);
  out.target_lang = std::move(translation->target_lang);
  out.provider = provider->provider.label;
  out.model = provider->model;
  return out;
}

void manage_translation_client(const shell::App& app) {
  // An existing client is kept, so calling this twice does not replace the shared state.
  if (app.try_state<TranslationClient>()) return;
  app.manage(std::make_shared<TranslationClient>());
}

void register_translation_commands(ipc::Registry& reg) {
  reg.add({"korva_test_translation", ipc::Kind::Async, ""},
          ipc::params(ipc::app(), ipc::state<TranslationClient>("translation_client"), ipc::arg<std::string>("text"),
                      ipc::arg<std::string>("target_language")),
          [](shell::App app, std::shared_ptr<TranslationClient> client, std::string text,
             std::string target_language) -> ipc::Fallible<ipc::Prewritten<TestTranslation>> {
            bool french = popup::ui_speaks_french(app);
            auto result = test_translation(*client, settings::get_settings(app), french, text, target_language);
            // The failure sentence becomes the command's error as it is.
            if (!result) return std::unexpected(result.error());
            // dump(-1) writes with no indentation and no ASCII escaping. The replace handler
            // substitutes invalid UTF-8 instead of throwing.
            return ipc::Prewritten<TestTranslation>{
                to_json(*result).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
          });
}

}  // namespace korva::crosslang

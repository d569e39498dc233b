// The post-processing commands in an application with stored settings: which
// provider each may change and how it refuses, the prompts' ids, deletion and
// selection, and the custom words. A refused change writes nothing.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shortcut_app.h"

namespace korva::shortcut {
namespace {

using ipc::testing::Answer;
using nlohmann::json;
using settings::AppSettings;
using settings::LLMPrompt;

const Answer kNull{true, "null"};
Answer refused(std::string_view text) { return Answer{false, json(std::string(text)).dump()}; }

class PostProcessCommands : public ShortcutApp {
 protected:
  // Whether the settings store holds a change not yet written to its file.
  bool written_since_flush() { return (*app_.stores().open("settings_store.json"))->dirty(); }
  void flush() { app_.stores().flush_all(); }
  // Looks a provider up by exact id in a settings copy, throwing when the id is absent so the test
  // fails instead of reading a default.
  const settings::PostProcessProvider& provider(const AppSettings& s, std::string_view id) {
    for (const auto& p : s.post_process_providers)
      if (p.id == id) return p;
    throw std::runtime_error("no provider");
  }
  // Replaces the prompts and the selection in one settings update, around the commands, so a test
  // can start from states the commands would not produce, such as two prompts with one id or no
  // selection.
  void store_prompts(std::vector<LLMPrompt> prompts, std::optional<std::string> selected) {
    settings::update_settings(app_, [&](AppSettings& s) {
      s.post_process_prompts = std::move(prompts);
      s.post_process_selected_prompt_id = std::move(selected);
    });
  }
  // The stored prompts' ids in stored order, with duplicates kept, read fresh on each call.
  std::vector<std::string> prompt_ids() {
    std::vector<std::string> out;
    for (const LLMPrompt& p : stored().post_process_prompts) out.push_back(p.id);
    return out;
  }
};

// Every refusal answers with its message and leaves both the in-memory settings and the store's
// unwritten state untouched.
TEST_F(PostProcessCommands, RefusedProviderChangesNameTheProviderAndWriteNothing) {
  // One refused command: its name, its arguments and the exact message it must answer with.
  struct Row {
    const char* command;
    json args;
    const char* error;
  };
  // Provider ids match exactly, so "Custom" and "OPENAI" are unknown. A known provider is named by
  // its display name ('OpenAI', 'Groq'), and an unknown one by the id as sent.
  const std::vector<Row> rows = {
      {"change_post_process_base_url_setting", {{"providerId", "openai"}, {"baseUrl", "http://x"}},
       "Provider 'OpenAI' does not allow editing the base URL"},
      {"change_post_process_base_url_setting", {{"providerId", "Custom"}, {"baseUrl", "http://x"}},
       "Provider 'Custom' not found"},
      {"change_post_process_api_format_setting", {{"providerId", "groq"}, {"apiFormat", "anthropic"}},
       "Provider 'Groq' does not allow changing the API format"},
      {"change_post_process_api_key_setting", {{"providerId", "nobody"}, {"apiKey", "k"}},
       "Provider 'nobody' not found"},
      {"change_post_process_model_setting", {{"providerId", "OPENAI"}, {"model", "m"}},
       "Provider 'OPENAI' not found"},
      {"set_post_process_provider", {{"providerId", "gemini"}}, "Provider 'gemini' not found"},
  };
  // Stores a key first so the copy below holds non-default data, and a refusal that reset the keys
  // would show as a difference.
  settings::update_settings(app_, [](AppSettings& s) { s.post_process_api_keys.entries["openai"] = "sk-1"; });
  const AppSettings before = stored();
  // Flushed after the copy is taken, so each refusal below starts from a store with nothing
  // unwritten.
  flush();
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.command, row.args.dump()));
    EXPECT_EQ(call(row.command, row.args), refused(row.error));
    // Checked on every row, not once at the end: a refusal may not leave even an unwritten change.
    EXPECT_FALSE(written_since_flush());
  }
  // The in-memory settings are also equal to the copy taken before the refusals.
  EXPECT_EQ(stored(), before);
  // An accepted change marks the store, so the false results above come from refusals and not from
  // a probe that never reports true.
  EXPECT_EQ(call("set_post_process_provider", {{"providerId", "groq"}}), kNull);
  EXPECT_TRUE(written_since_flush()) << "the probe sees a write";

  // A provider's flag does not count, its id does.
  settings::update_settings(app_, [](AppSettings& s) {
    // Sets the base-URL flag to true for OpenAI alone and false for all others. The refusal below
    // still comes, so the check goes by provider id and ignores this flag.
    for (auto& p : s.post_process_providers) p.allow_base_url_edit = p.id == "openai";
  });
  EXPECT_EQ(call("change_post_process_base_url_setting", {{"providerId", "openai"}, {"baseUrl", "http://x"}}),
            refused("Provider 'OpenAI' does not allow editing the base URL"));

  // An unknown format is refused while the arguments are decoded, before any provider is looked
  // at, with the decoder's message listing the two accepted values.
  EXPECT_EQ(call("change_post_process_api_format_setting", {{"providerId", "custom"}, {"apiFormat", "gemini"}}),
            (Answer{false, json("invalid args `apiFormat` for command `change_post_process_api_format_setting`: "
                                "unknown variant `gemini`, expected `openai` or `anthropic`")
                               .dump()}));
}

// Accepted changes keep the texts exactly as sent, spaces and empty values included, and the page
// is expected to read them back.
TEST_F(PostProcessCommands, AcceptedProviderChangesStoreTheTextsAsReceived) {
  // The spaces around the URL are kept, as the check on the stored base_url shows.
  EXPECT_EQ(call("change_post_process_base_url_setting", {{"providerId", "custom"}, {"baseUrl", "  http://h:1/v1 "}}),
            kNull);
  EXPECT_EQ(call("change_post_process_api_format_setting", {{"providerId", "custom"}, {"apiFormat", "anthropic"}}),
            kNull);
  // An empty key for a built-in provider is accepted, not treated as a removal.
  EXPECT_EQ(call("change_post_process_api_key_setting", {{"providerId", "groq"}, {"apiKey", ""}}), kNull);
  EXPECT_EQ(call("change_post_process_api_key_setting", {{"providerId", "custom"}, {"apiKey", " k "}}), kNull);
  EXPECT_EQ(call("change_post_process_model_setting", {{"providerId", "custom"}, {"model", "m 1"}}), kNull);
  EXPECT_EQ(call("set_post_process_provider", {{"providerId", "custom"}}), kNull);
  AppSettings s = stored();
  EXPECT_EQ(provider(s, "custom").base_url, "  http://h:1/v1 ");
  EXPECT_EQ(provider(s, "custom").api_format, settings::PostProcessApiFormat::Anthropic);
  // The count is asserted first, so a missing entry fails here instead of throwing from at().
  ASSERT_EQ(s.post_process_api_keys.entries.count("groq"), 1u) << "an empty key stays an entry";
  EXPECT_EQ(s.post_process_api_keys.entries.at("groq"), "");
  EXPECT_EQ(s.post_process_api_keys.entries.at("custom"), " k ");
  EXPECT_EQ(s.post_process_models.at("custom"), "m 1");
  EXPECT_EQ(s.post_process_provider_id, "custom");
  // None of these changes emits an event.
  EXPECT_EQ(events_->take(), std::vector<std::string>{}) << "the pages read back; nothing is announced";
}

// New prompts go after all existing ones, and update and select find their prompt by exact,
// case-sensitive id.
TEST_F(PostProcessCommands, PromptsAreAddedLastAndChangedByExactId) {
  // Two stored prompts share the id "dup", which the commands could not produce, with no prompt
  // selected.
  store_prompts({{"a", "A", "a ${output}"}, {"dup", "D1", "1"}, {"dup", "D2", "2"}}, std::nullopt);
  // The name keeps its spaces and the prompt text may be empty.
  Answer added = call("add_post_process_prompt", {{"name", " N "}, {"prompt", ""}});
  ASSERT_TRUE(added.ok) << added.text;
  // The accepted answer's text is the new prompt as JSON.
  json prompt = json::parse(added.text);
  // nlohmann::json keeps object keys sorted, so "id" comes first, and its value must begin with
  // "prompt_".
  EXPECT_EQ(prompt.dump().find(R"({"id":"prompt_)"), 0u) << prompt;
  EXPECT_EQ(prompt["name"], " N ");
  EXPECT_EQ(prompt["prompt"], "");
  // The new prompt is placed last, after both "dup" entries, which stay where they are.
  EXPECT_EQ(prompt_ids(), (std::vector<std::string>{"a", "dup", "dup", prompt["id"]}));
  EXPECT_EQ(stored().post_process_selected_prompt_id, std::nullopt) << "adding selects nothing";

  // Only the first of two equal ids is updated, in place.
  EXPECT_EQ(call("update_post_process_prompt", {{"id", "dup"}, {"name", "X"}, {"prompt", "x"}}), kNull);
  // Index 1 is the first "dup", which gets the new name and text and keeps its place. Index 2, the
  // second one, is left as it was.
  EXPECT_EQ(stored().post_process_prompts[1], (LLMPrompt{"dup", "X", "x"}));
  EXPECT_EQ(stored().post_process_prompts[2], (LLMPrompt{"dup", "D2", "2"}));
  // Flushed so the two refusals below can be checked for writes.
  flush();
  // "A" does not find "a", and "DUP" does not find "dup": ids are compared case by case.
  EXPECT_EQ(call("update_post_process_prompt", {{"id", "A"}, {"name", "X"}, {"prompt", "x"}}),
            refused("Prompt with id 'A' not found"));
  EXPECT_EQ(call("set_post_process_selected_prompt", {{"id", "DUP"}}), refused("Prompt with id 'DUP' not found"));
  EXPECT_FALSE(written_since_flush());

  // A duplicated id can be selected, and that id is stored as given.
  EXPECT_EQ(call("set_post_process_selected_prompt", {{"id", "dup"}}), kNull);
  EXPECT_EQ(stored().post_process_selected_prompt_id, "dup");
}

// Deletion refuses to remove the last prompt, removes every prompt with the id, and moves the
// selection when the selected prompt goes.
TEST_F(PostProcessCommands, DeletionKeepsOnePromptAndMovesTheSelection) {
  // One case: the prompts and selection stored beforehand, the id to delete, the refusal expected
  // if any, the ids left and the selection afterwards.
  struct Row {
    const char* name;
    std::vector<LLMPrompt> prompts;
    std::optional<std::string> selected;
    const char* id;
    std::optional<std::string> error;
    std::vector<std::string> left;
    std::optional<std::string> selected_after;
  };
  // Three prompts with distinct ids and empty texts, combined per row.
  const LLMPrompt a{"a", "A", ""}, b{"b", "B", ""}, c{"c", "C", ""};
  using V = std::vector<std::string>;
  // With a single prompt, any id is refused as the last prompt, so that check comes before the id
  // lookup (the "zzz" row). The rule counts prompts, not ids, so two prompts with the same id can
  // both go. A removed selection moves to the first prompt left, or to none when nothing is left.
  const std::vector<Row> rows = {
      {"the last prompt, whatever id", {a}, "a", "zzz", "Cannot delete the last prompt", {"a"}, "a"},
      {"the last prompt by its id", {a}, "a", "a", "Cannot delete the last prompt", {"a"}, "a"},
      {"an id nobody has", {a, b}, "a", "A", "Prompt with id 'A' not found", {"a", "b"}, "a"},
      {"the selected one selects the first left", {a, b, c}, "b", "b", std::nullopt, {"a", "c"}, "a"},
      {"the first and selected one", {a, b, c}, "a", "a", std::nullopt, {"b", "c"}, "b"},
      {"another one leaves the selection", {a, b, c}, "c", "a", std::nullopt, {"b", "c"}, "c"},
      {"nothing selected stays so", {a, b}, std::nullopt, "b", std::nullopt, {"a"}, std::nullopt},
      {"every prompt of the id goes", {a, b, b}, "b", "b", std::nullopt, {"a"}, "a"},
      {"all of them: nothing left to select", {b, b}, "b", "b", std::nullopt, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row stores its own starting state, so no row depends on the one before it.
    store_prompts(row.prompts, row.selected);
    Answer answer = call("delete_post_process_prompt", {{"id", row.id}});
    // Rows with no error expect the null answer of an accepted command.
    EXPECT_EQ(answer, row.error ? refused(*row.error) : kNull);
    EXPECT_EQ(prompt_ids(), V(row.left));
    EXPECT_EQ(stored().post_process_selected_prompt_id, row.selected_after);
  }
}

// The words are stored exactly as sent, and arguments of the wrong shape are refused.
TEST_F(PostProcessCommands, CustomWordsAreReplacedExactly) {
  // The list is stored as sent, with no trimming, no removal of duplicates and the empty entry
  // kept.
  EXPECT_EQ(call("update_custom_words", {{"words", {" Korva", "korva", "korva", ""}}}), kNull);
  EXPECT_EQ(stored().custom_words, (std::vector<std::string>{" Korva", "korva", "korva", ""}));
  // An empty array is accepted and clears the list.
  EXPECT_EQ(call("update_custom_words", {{"words", json::array()}}), kNull);
  EXPECT_EQ(stored().custom_words, std::vector<std::string>{});
  // A string where an array is expected is refused while the arguments are decoded, with the
  // decoder's message.
  EXPECT_EQ(call("update_custom_words", {{"words", "korva"}}),
            (Answer{false, json("invalid args `words` for command `update_custom_words`: "
                                "invalid type: string \"korva\", expected a sequence")
                               .dump()}));
}

}  // namespace
}  // namespace korva::shortcut

// The clean-up against outputs recorded from its earlier, plainer
// implementation (every word list and pattern rebuilt on each call, one regex
// pass per filler word): 200 generated transcripts and a few made by hand,
// each under one of six settings, through the custom words, the filler words
// and the whole clean-up. Any difference is a change of behaviour.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transcription/cleanup.h"
#include "transcription/custom_words.h"
#include "transcription/filler_words.h"

namespace korva::transcription {
namespace {

nlohmann::json load_reference() {
  std::ifstream in(std::string(KORVA_TRANSCRIPTION_TEST_DATA) + "/cleanup_reference.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

CleanupSettings settings_of(const nlohmann::json& j) {
  CleanupSettings s;
  s.custom_words = j.at("custom_words").get<std::vector<std::string>>();
  s.word_correction_threshold = j.at("word_correction_threshold").get<double>();
  s.filler_word_removal_enabled = j.at("filler_word_removal_enabled").get<bool>();
  if (!j.at("custom_filler_words").is_null()) {
    s.custom_filler_words = j.at("custom_filler_words").get<std::vector<std::string>>();
  }
  return s;
}

// The evidence the recording used: a code as chosen by the user, "" for a
// translation into English and "unknown" for none.
LanguageEvidence evidence_of(const std::string& language) {
  if (language == "unknown") return LanguageEvidence::unknown();
  if (language.empty()) return LanguageEvidence::translated_to_english();
  return LanguageEvidence::user_selected(language);
}

TEST(CleanupReference, EveryRecordedTranscriptComesOutAsBefore) {
  const nlohmann::json reference = load_reference();
  std::vector<CleanupSettings> settings;
  for (const auto& s : reference.at("settings")) settings.push_back(settings_of(s));
  ASSERT_EQ(settings.size(), 6u);
  const auto& cases = reference.at("cases");
  ASSERT_GE(cases.size(), 200u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const CleanupSettings& s = settings.at(c.at("settings").get<std::size_t>());
    const std::string text = c.at("text").get<std::string>();
    const std::string language = c.at("language").get<std::string>();
    const LanguageEvidence evidence = evidence_of(language);
    SCOPED_TRACE(testing::Message() << "case " << i << ": \"" << text << "\"");
    EXPECT_EQ(correct_custom_words(text, s.custom_words, s.word_correction_threshold),
              c.at("custom_words_out").get<std::string>());
    EXPECT_EQ(remove_filler_words(text, s.custom_filler_words, evidence.language_code()),
              c.at("filler_words_out").get<std::string>());
    EXPECT_EQ(finish_transcript(s, text, c.at("skip_custom_words").get<bool>(), evidence, {}),
              c.at("finished").get<std::string>());
  }
}

}  // namespace
}  // namespace korva::transcription

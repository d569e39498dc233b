// Notice records, their wire forms and the store's one-notice-per-source rule.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feedback/notice.h"
#include "feedback/notice_store.h"

namespace korva::feedback {
namespace {

// For ordered_json, dump() writes members in insertion order, so the text comparisons below check
// key order too.
std::string text(const nlohmann::ordered_json& p) { return p.dump(); }

TEST(NoticeRecord, JsonKeepsKeyOrderAndWireNames) {
  EXPECT_EQ(text(notice_json(make_notice(NoticeCode::PasteFailed, NoticeSource::Dictation))),
            R"({"code":"PasteFailed","level":"error","source":"dictation","detail":null})");
  EXPECT_EQ(text(notice_json(make_notice(NoticeCode::FilePostProcessFailed, NoticeSource::File, "x"))),
            R"({"code":"FilePostProcessFailed","level":"warning","source":"file","detail":"x"})");
  // An empty list with no raised notice gives an empty array and a null raised member.
  EXPECT_EQ(text(notices_changed_json({}, std::nullopt)), R"({"notices":[],"raised":null})");
}

TEST(NoticeRecord, EveryCodeHasItsCapitalisedNameAndLevel) {
  // One row per code with its wire name; the size check after the loop catches a code added
  // without a row here.
  const std::pair<NoticeCode, const char*> codes[] = {
      {NoticeCode::TranscriptionFailed, "TranscriptionFailed"},
      {NoticeCode::PasteFailed, "PasteFailed"},
      {NoticeCode::PasteBlockedElevated, "PasteBlockedElevated"},
      {NoticeCode::NoMicrophone, "NoMicrophone"},
      {NoticeCode::MicrophoneSilent, "MicrophoneSilent"},
      {NoticeCode::MicPermissionDenied, "MicPermissionDenied"},
      {NoticeCode::RecordingFailed, "RecordingFailed"},
      {NoticeCode::ModelLoadFailed, "ModelLoadFailed"},
      {NoticeCode::NoModelSelected, "NoModelSelected"},
      {NoticeCode::PostProcessFailed, "PostProcessFailed"},
      {NoticeCode::FileTranscriptionFailed, "FileTranscriptionFailed"},
      {NoticeCode::FilePostProcessFailed, "FilePostProcessFailed"},
      {NoticeCode::MicrophoneFallback, "MicrophoneFallback"},
      {NoticeCode::SettingsReset, "SettingsReset"},
  };
  for (auto [code, wire] : codes) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(name(code), wire);
    // Names convert both ways: name() gives the wire text, and notice_code_named parses it back.
    EXPECT_EQ(notice_code_named(wire), code);
    // Exactly these four codes are warnings, and every other code is an error.
    bool warning = code == NoticeCode::PostProcessFailed || code == NoticeCode::FilePostProcessFailed ||
                   code == NoticeCode::MicrophoneFallback || code == NoticeCode::SettingsReset;
    EXPECT_EQ(level_of(code), warning ? NoticeLevel::Warning : NoticeLevel::Error);
  }
  EXPECT_EQ(notice_code_names().size(), std::size(codes)) << "a code without a row above";
  // Lookup is case-sensitive: the lower-case spelling finds nothing, as does a capitalised source
  // name below.
  EXPECT_EQ(notice_code_named("transcriptionfailed"), std::nullopt);
  EXPECT_EQ(notice_source_named("model"), NoticeSource::Model);
  EXPECT_EQ(notice_source_named("settings"), NoticeSource::Settings);
  // Source names come back in this fixed order.
  EXPECT_EQ(notice_source_names(), (std::vector<std::string_view>{"dictation", "file", "model", "settings"}));
  EXPECT_EQ(notice_source_named("Model"), std::nullopt);
}

// Wraps the store so that each announcement callback appends the full list it was given to
// announced_.
class Store : public ::testing::Test {
 protected:
  // Stores or clears and records what was announced.
  void store(Notice n) {
    store_.store(std::move(n), [&](const std::vector<Notice>& l) { announced_.push_back(l); });
  }
  bool clear(NoticeSource s, std::optional<NoticeCode> c) {
    return store_.clear(s, c, [&](const std::vector<Notice>& l) { announced_.push_back(l); });
  }
  NoticeStore store_;
  std::vector<std::vector<Notice>> announced_;
};

// Four stores over three sources: the snapshot holds three notices, with the latest stored at the
// front.
TEST_F(Store, OneNoticePerSourceNewestFirst) {
  Notice model = make_notice(NoticeCode::ModelLoadFailed, NoticeSource::Model, "Tiny: broken");
  Notice file = make_notice(NoticeCode::FileTranscriptionFailed, NoticeSource::File, "bad file");
  Notice silent = make_notice(NoticeCode::MicrophoneSilent, NoticeSource::Dictation);
  Notice paste = make_notice(NoticeCode::PasteFailed, NoticeSource::Dictation);
  store(model);
  store(file);
  store(silent);
  store(paste);  // replaces the dictation notice although the code differs
  EXPECT_EQ(store_.snapshot(), (std::vector<Notice>{paste, file, model}));
  store(model);  // an equal notice moves to the front and is announced again
  EXPECT_EQ(store_.snapshot(), (std::vector<Notice>{model, paste, file}));
  // Each of the five store calls announced, including the replacing one and the repeated one.
  ASSERT_EQ(announced_.size(), 5u);
  EXPECT_EQ(announced_.back(), store_.snapshot());
}

// A clear removes a notice only when the source matches and, if a code is given, the code matches
// too; it returns whether anything was removed.
TEST_F(Store, ClearMatchesSourceAndOptionalCode) {
  Notice model = make_notice(NoticeCode::ModelLoadFailed, NoticeSource::Model);
  Notice file = make_notice(NoticeCode::FileTranscriptionFailed, NoticeSource::File);
  Notice paste = make_notice(NoticeCode::PasteFailed, NoticeSource::Dictation);
  store(model);
  store(file);
  store(paste);
  // Announcements from the setup stores are dropped, so only those of the clears are checked.
  announced_.clear();

  EXPECT_FALSE(clear(NoticeSource::File, NoticeCode::FilePostProcessFailed)) << "other code: nothing removed";
  EXPECT_FALSE(clear(NoticeSource::Dictation, NoticeCode::ModelLoadFailed)) << "code of another source";
  // Clears that remove nothing announce nothing.
  EXPECT_TRUE(announced_.empty());

  EXPECT_TRUE(clear(NoticeSource::File, std::nullopt));
  EXPECT_EQ(store_.snapshot(), (std::vector<Notice>{paste, model})) << "the others keep their order";
  EXPECT_TRUE(clear(NoticeSource::Model, NoticeCode::ModelLoadFailed));
  // Each successful clear announces the list that is left after it.
  EXPECT_EQ(announced_, (std::vector<std::vector<Notice>>{{paste, model}, {paste}}));
}

}  // namespace
}  // namespace korva::feedback

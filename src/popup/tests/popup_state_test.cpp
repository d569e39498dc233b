// The popup state's wire form, the job test of emit_popup and the stores
// that the page's "ready" reads back.
#include "popup_fixture.h"

#include "popup/listeners.h"

namespace korva::popup {
namespace {

// Only job, text and target language "en" are set, and every other field keeps its default, so
// tests can compare whole states built here with what the popup stored.
PopupState state(std::uint64_t job, std::string text) {
  PopupState s;
  s.job = job;
  s.target_lang = "en";
  s.text = std::move(text);
  return s;
}

// The first dump pins the default state: the optional fields are written as null rather than left
// out, text is empty, done is false and message_count is 0. The second sets every field and uses
// the largest 64-bit job, 18446744073709551615, to show that the number is written digit for
// digit.
TEST(PopupStateJson, NineKeysInOrderWithNullsPresent) {
  PopupState s;
  s.job = 7;
  s.target_lang = "fr";
  s.kind = PopupKind::Check;
  EXPECT_EQ(popup_state_json(s).dump(),
            R"({"job":7,"source_lang":null,"target_lang":"fr","text":"","done":false,"error":null,)"
            R"("kind":"check","message_count":0,"contact":null})");
  s.source_lang = "de";
  s.text = "Hallo";
  s.done = true;
  s.error = "Oops.";
  s.kind = PopupKind::Read;
  s.message_count = 3;
  s.contact = "Anna";
  s.job = 18446744073709551615u;
  EXPECT_EQ(popup_state_json(s).dump(),
            R"({"job":18446744073709551615,"source_lang":"de","target_lang":"fr","text":"Hallo","done":true,)"
            R"("error":"Oops.","kind":"read","message_count":3,"contact":"Anna"})");
}

// Only kind is set in each state, so the loop checks every one of the four kinds against its own
// name under the "kind" key.
TEST(PopupStateJson, EachKindHasItsWireName) {
  const std::pair<PopupKind, const char*> kinds[] = {
      {PopupKind::Read, "read"}, {PopupKind::Check, "check"}, {PopupKind::Voice, "voice"},
      {PopupKind::Unwritten, "unwritten"}};
  for (const auto& [kind, name] : kinds) {
    PopupState s;
    s.kind = kind;
    EXPECT_EQ(popup_state_json(s)["kind"], name);
  }
}

class PopupEmit : public testing::PopupFixture {
 protected:
  std::vector<std::uint64_t> sent_jobs() {
    std::vector<std::uint64_t> out;
    for (const auto& e : events())
      if (e.name == "korva://popup") out.push_back(e.payload["job"].get<std::uint64_t>());
    return out;
  }
};

// emit_popup compares each job with the last accepted one: a lower job is dropped, an equal job is
// an update of the running job and is sent, and a higher job replaces it. Jobs 5, 3, 5, 6
// therefore send 5, 5, 6 and leave "six" stored.
TEST_F(PopupEmit, OlderJobsAreDroppedEqualAndNewerPass) {
  make_popup();
  emit_popup(app_, state(5, "five"));
  emit_popup(app_, state(3, "three"));  // older: neither sent nor kept
  EXPECT_EQ(popup_->last_state()->text, "five");
  emit_popup(app_, state(5, "five again"));  // the running job's update
  emit_popup(app_, state(6, "six"));
  EXPECT_EQ(sent_jobs(), (std::vector<std::uint64_t>{5, 5, 6}));
  EXPECT_EQ(popup_->last_state()->text, "six");
  // Every event must go to the popup window's label alone, never to all windows.
  for (const auto& e : events()) {
    EXPECT_EQ(e.target, "korva_popup") << "to the popup window only";
  }
}

// send_popup_state skips the job test and the store: job 2 goes out after job 9, yet last_state
// still holds job 9, so a later ready would resend 9.
TEST_F(PopupEmit, SendSkipsTheJobTestAndTheStore) {
  make_popup();
  emit_popup(app_, state(9, "nine"));
  EXPECT_TRUE(send_popup_state(app_, state(2, "stale")).has_value());
  EXPECT_EQ(sent_jobs(), (std::vector<std::uint64_t>{9, 2}));
  EXPECT_EQ(popup_->last_state()->job, 9u);
}

// The sink fails every page emit, yet emit_popup still stores the state, so a page that loads
// later can fetch it through ready.
TEST_F(PopupEmit, TheFirstStateIsKeptEvenWithoutAPageToReceiveIt) {
  make_popup();
  app_.set_page_sink([](std::string_view, const shell::Payload&, const shell::EventTarget&) -> shell::EmitResult {
    return std::unexpected(shell::EmitError{"no window"});
  });
  emit_popup(app_, state(4, "kept"));
  EXPECT_EQ(popup_->last_state(), state(4, "kept"));
}

// Before any job, ready sends nothing. Job 12 is accepted and job 11 is rejected as older, so
// after the record is cleared ready resends exactly one event equal to the JSON of state 12,
// contact included.
TEST_F(PopupEmit, ReadyResendsTheLastAcceptedStateUnchanged) {
  make_popup();
  on_popup_ready(app_);
  EXPECT_TRUE(events().empty()) << "nothing before the first job";
  PopupState s = state(12, "hello");
  s.contact = "Bo";
  emit_popup(app_, s);
  emit_popup(app_, state(11, "older"));
  // Clears the recorded events so that only the ready's resend is counted.
  take_events();
  on_popup_ready(app_);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "korva://popup");
  EXPECT_EQ(ev[0].payload, popup_state_json(s));
}

// The application's job counter starts at 1 and the popup's demo counter at 1,000,000; drawing
// from one leaves the other where it was, so the third real job is still 3.
TEST_F(PopupEmit, JobNumbersStartAtOneAndTheDemoAtAMillion) {
  make_popup();
  EXPECT_EQ(next_popup_job(app_), 1u);
  EXPECT_EQ(next_popup_job(app_), 2u);
  EXPECT_EQ(popup_->next_demo_job(), 1'000'000u);
  EXPECT_EQ(popup_->next_demo_job(), 1'000'001u);
  EXPECT_EQ(next_popup_job(app_), 3u) << "the counters are apart";
}

}  // namespace
}  // namespace korva::popup

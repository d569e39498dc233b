/*
 * Connects the transcription layer's notice port to this application's notice centre and overlay.
 * Each call translates the transcription enums and notice into the feedback ones and forwards
 * them, together with the held application handle.
 */
#include "feedback/transcription_notices.h"

#include "feedback/notices.h"
#include "feedback/overlay.h"

namespace korva::feedback {

namespace {

NoticeSource source_of(transcription::NoticeSource source) {
  // Any source other than Model maps to Dictation.
  return source == transcription::NoticeSource::Model ? NoticeSource::Model : NoticeSource::Dictation;
}

NoticeCode code_of(transcription::NoticeCode code) {
  // Any code other than ModelLoadFailed maps to NoModelSelected.
  return code == transcription::NoticeCode::ModelLoadFailed ? NoticeCode::ModelLoadFailed
                                                            : NoticeCode::NoModelSelected;
}

Notice notice_of(const transcription::Notice& n) { return make_notice(code_of(n.code), source_of(n.source), n.detail); }

class AppNoticePort final : public transcription::NoticePort {
 public:
  explicit AppNoticePort(shell::App app) : app_(std::move(app)) {}
  // raise and store hand the same translated notice to the two notice-centre entry points. clear
  // needs only the source and code.
  void raise(const transcription::Notice& n) override { raise_notice(app_, notice_of(n)); }
  void store(const transcription::Notice& n) override { store_notice(app_, notice_of(n)); }
  void clear(transcription::NoticeSource source, transcription::NoticeCode code) override {
    clear_notice(app_, source_of(source), code_of(code));
  }
  bool overlay_session_active() override { return feedback::overlay_session_active(app_); }

 private:
  shell::App app_;
};

}  // namespace

std::shared_ptr<transcription::NoticePort> transcription_notice_port(const shell::App& app) {
  return std::make_shared<AppNoticePort>(app);
}

}  // namespace korva::feedback

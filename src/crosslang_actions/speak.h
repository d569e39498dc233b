// The speak action's hand-over: a dictated message, in the person's own
// language, is written translated into the conversation in front, through
// the write action with the transcript as the text. When that cannot happen
// the transcript is not lost: the popup shows it to copy, or it waits for the
// language picker when only the conversation's language is missing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "crosslang_actions/report.h"
#include "shell/app.h"

namespace korva::crosslang_actions {

class LanguagePicker;

// How long a speak waits for another write to give the field up, and how
// often it looks.
inline constexpr std::chrono::seconds kSpeakFieldWait{5};
inline constexpr std::chrono::milliseconds kSpeakFieldPoll{40};

struct SpeakInput {
  std::string transcript;
  SteadyTime speech_ended;      // the dictation's stop
  SteadyTime transcript_ready;  // when the transcript was there
};

struct ActionPorts;
// "korva was still writing the previous message." (or the French text).
std::string_view field_busy_notice(bool french);
// The popup shows `transcript` to copy (in the person's language), under
// `notice` and "Here is what you said, to copy.", near the mouse cursor.
void show_spoken_text(const shell::App& app, const ActionPorts& ports, std::uint64_t job, const std::string& transcript,
                      std::string_view notice, bool french);

// The body of the "korva-speak" thread, once per speak transcript.
void run_speak(const shell::App& app, LanguagePicker& picker, SpeakInput input);

// The same through the application's picker; without one the transcript is
// only logged as dropped.
void speak_transcript(const shell::App& app, SpeakInput input);

// "korva speak latency from the end of speech: transcribed T ms, write
// starts W ms, first word F ms, field D ms, back first B1 ms, back done B2
// ms": the report's figures moved to the end of speech (W added).
std::string speak_latency_line(std::uint64_t transcribed_ms, std::uint64_t write_start_ms, const ActionReport& report);

}  // namespace korva::crosslang_actions

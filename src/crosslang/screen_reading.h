// Reading the conversation shown in another application's window: what the
// reader is given (the window's identity and the read's options), what it
// finds (a `WindowReading` of message candidates), what it hands back (the
// latest messages with their senders and the other participant) and how it
// fails. The seams it reads through are the platform's window list,
// accessibility trees, window capture and text recognition.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "crosslang/screen_message.h"
#include "platform/accessibility.h"
#include "platform/foreground.h"
#include "platform/ocr.h"
#include "platform/window_capture.h"

namespace korva::platform {
struct Platform;
}

namespace korva::crosslang {

inline constexpr std::string_view kContextTarget = "korva_app_lib::korva::context";
inline constexpr std::string_view kContextWindowsTarget = "korva_app_lib::korva::context::windows";

// The window to read, as the read action recorded it when it started.
struct ReadTarget {
  std::string app;    // the file name of the process's executable, with its extension; empty when unknown
  std::string title;  // the window's title; empty when it has none
  std::optional<std::string> exe_path;  // the executable's full path; only carried along
  bool operator==(const ReadTarget&) const = default;
};

enum class ReadMode : std::uint8_t {
  UiaThenOcr = 0,  // accessibility first, capture and recognition when it yields no message
  UiaOnly = 1,     // accessibility only; its error is the read's
  OcrOnly = 2,     // capture and recognition only
};

// How the messages were obtained. `Ax` is never produced.
enum class ReadMethod : std::uint8_t { Uia = 0, Ax = 1, Ocr = 2 };
std::string_view display(ReadMethod method);  // "Uia", "Ax", "Ocr"

struct ReadOptions {
  std::chrono::nanoseconds timeout{std::chrono::milliseconds(1500)};
  std::uint64_t max_messages = 12;  // how many of the last messages the result holds
  ReadMode mode = ReadMode::UiaThenOcr;
};

struct ContextError {
  enum class Kind : std::uint8_t {
    Unsupported = 0,
    TargetNotFound = 1,
    NoMessages = 2,
    Timeout = 3,
    MissingPermission = 4,  // text: what is missing
    Other = 5,              // text: the whole message
  };
  Kind kind = Kind::Other;
  std::string text;

  static ContextError of(Kind kind) { return {kind, {}}; }
  static ContextError other(std::string text) { return {Kind::Other, std::move(text)}; }
  // "context reading is not supported here", "target window not found", "no
  // messages found in the window", "the app did not answer in time",
  // "missing permission: {text}", or the text itself.
  std::string display() const;
  bool operator==(const ContextError&) const = default;
};

// What the reading of one window found.
struct WindowReading {
  std::optional<Rect> compose_rect;       // the field the user types in, when found
  std::vector<MessageCandidate> messages;  // in the order produced
  std::string window_title;
  std::optional<std::string> document_title;  // normalised, never empty
  Rect area;                                  // the chat area the messages come from
  ReadMethod method = ReadMethod::Uia;
  bool operator==(const WindowReading&) const = default;
};

enum class MessageSender : std::uint8_t { Me = 0, Them = 1, Unknown = 2 };

struct ScreenMessage {
  std::string text;
  std::optional<std::string> author;  // as read, or inherited from the message above
  MessageSender sender = MessageSender::Unknown;
  bool operator==(const ScreenMessage&) const = default;
};

// The result of a read.
struct ScreenConversation {
  std::optional<Rect> compose_rect;
  std::vector<ScreenMessage> messages;  // oldest first, never empty, at most max_messages
  std::optional<std::string> title;     // the document's title, else the window's
  std::optional<std::string> contact;   // the other participant, when it can be told
  std::uint64_t elapsed_ms = 0;
  ReadMethod method = ReadMethod::Uia;
  bool operator==(const ScreenConversation&) const = default;
};

// The seams a read goes through, and the clock of its deadline and waits.
struct ScreenReaderDeps {
  std::shared_ptr<platform::Foreground> windows;
  std::shared_ptr<platform::Accessibility> accessibility;
  std::shared_ptr<platform::WindowCapture> capture;
  std::shared_ptr<platform::Ocr> ocr;
  std::shared_ptr<Clock> clock = real_clock();

  static ScreenReaderDeps from_platform(const platform::Platform& platform, std::shared_ptr<Clock> clock = real_clock());
};

// Whole milliseconds from `from` to `to`; 0 when the clock went backwards.
std::uint64_t whole_ms_between(SteadyTime from, SteadyTime to);

}  // namespace korva::crosslang

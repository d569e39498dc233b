// The settings enumerations with their stored names, the names their readers
// accept (older names included) and their debug names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korva::settings {

// Each enumerator's underlying value is its declaration position from 0, and every name table is
// indexed by that value, so inserting or reordering enumerators shifts which stored, accepted and
// debug name each value gets unless all three tables change with it.
enum class ShortcutActivation : std::uint8_t { Toggle, PushToTalk, HoldOrToggle };
enum class SoundTheme : std::uint8_t { Marimba, Pop, Custom };
enum class OverlayPosition : std::uint8_t { Top, Bottom };
enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };
// Sec15 has value 7, after Hour1, so the tables list "sec15" last even though it is the shortest
// timeout.
enum class ModelUnloadTimeout : std::uint8_t { Never, Immediately, Min2, Min5, Min10, Min15, Hour1, Sec15 };
enum class RecordingRetentionPeriod : std::uint8_t { Never, PreserveLimit, Days3, Weeks2, Months3 };
enum class PasteMethod : std::uint8_t { CtrlV, Direct, None, ShiftInsert, CtrlShiftV, ExternalScript };
enum class ClipboardHandling : std::uint8_t { DontModify, CopyToClipboard };
enum class AutoSubmitKey : std::uint8_t { Enter, CtrlEnter, CmdEnter };
enum class PostProcessApiFormat : std::uint8_t { OpenAi, Anthropic };
enum class Theme : std::uint8_t { System, Light, Dark };
enum class KeyboardImplementation : std::uint8_t { Shell, PeltoKeys, None };
enum class TypingTool : std::uint8_t { Auto, Wtype, Kwtype, Dotool, Ydotool, Xdotool };
enum class ChineseScript : std::uint8_t { AsTranscribed, Simplified, TraditionalTw, TraditionalHk };
enum class TranscribeAcceleratorSetting : std::uint8_t { Auto, Cpu, Gpu };
enum class VadBackend : std::uint8_t { Silero, Compact };
enum class LanguageDetectionMode : std::uint8_t { WhenNeeded, Always };
enum class OverlayStyle : std::uint8_t { None, Minimal, Live };

// Name tables of one enumeration:
//   stored   - the stored name of each value, in declaration order
//   debug    - the debug name of each value
//   accepted - the names the reader takes, in the order its error lists them
//   meaning  - the value each accepted name reads as
template <class E>
struct EnumNames;

// For enumerations whose reader accepts exactly the stored names: accepted is a reference to
// stored, and meaning casts the accepted index straight back to the enumerator, so "push_to_talk"
// at index 1 reads as PushToTalk. Only the debug table is left to enums.cpp.
#define KORVA_SETTINGS_ENUM_SAME(E, N, ...)                                             \
  template <>                                                                        \
  struct EnumNames<E> {                                                              \
    static constexpr std::array<std::string_view, N> stored{__VA_ARGS__};            \
    static constexpr const std::array<std::string_view, N>& accepted = stored;       \
    static constexpr E meaning(std::size_t index) { return static_cast<E>(index); }  \
    static const std::array<std::string_view, N> debug;                              \
  };

// The count N must equal the number of names, since it fixes the array type; each list follows the
// declaration order above.
KORVA_SETTINGS_ENUM_SAME(ShortcutActivation, 3, "toggle", "push_to_talk", "hold_or_toggle")
KORVA_SETTINGS_ENUM_SAME(SoundTheme, 3, "marimba", "pop", "custom")
KORVA_SETTINGS_ENUM_SAME(LogLevel, 5, "trace", "debug", "info", "warn", "error")
KORVA_SETTINGS_ENUM_SAME(ModelUnloadTimeout, 8, "never", "immediately", "min2", "min5", "min10",
                         "min15", "hour1", "sec15")
KORVA_SETTINGS_ENUM_SAME(RecordingRetentionPeriod, 5, "never", "preserve_limit", "days3", "weeks2",
                         "months3")
KORVA_SETTINGS_ENUM_SAME(PasteMethod, 6, "ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v",
                         "external_script")
KORVA_SETTINGS_ENUM_SAME(ClipboardHandling, 2, "dont_modify", "copy_to_clipboard")
KORVA_SETTINGS_ENUM_SAME(AutoSubmitKey, 3, "enter", "ctrl_enter", "cmd_enter")
KORVA_SETTINGS_ENUM_SAME(PostProcessApiFormat, 2, "openai", "anthropic")
KORVA_SETTINGS_ENUM_SAME(Theme, 3, "system", "light", "dark")
KORVA_SETTINGS_ENUM_SAME(KeyboardImplementation, 3, "shell", "pelto_keys", "none")
KORVA_SETTINGS_ENUM_SAME(TypingTool, 6, "auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool")
KORVA_SETTINGS_ENUM_SAME(TranscribeAcceleratorSetting, 3, "auto", "cpu", "gpu")
KORVA_SETTINGS_ENUM_SAME(VadBackend, 2, "silero", "compact")
KORVA_SETTINGS_ENUM_SAME(LanguageDetectionMode, 2, "when_needed", "always")
KORVA_SETTINGS_ENUM_SAME(OverlayStyle, 3, "none", "minimal", "live")

#undef KORVA_SETTINGS_ENUM_SAME

// Older stored "none" still reads as the bottom position.
template <>
struct EnumNames<OverlayPosition> {
  // Written files only ever get these two names.
  static constexpr std::array<std::string_view, 2> stored{"top", "bottom"};
  // The extra "none" sits at index 2, after the names that still match the declaration, so indices
  // 0 and 1 keep their plain meaning.
  static constexpr std::array<std::string_view, 3> accepted{"top", "bottom", "none"};
  // Index 0 gives Top and every other index gives Bottom, so both "bottom" (1) and "none" (2) read
  // as Bottom.
  static constexpr OverlayPosition meaning(std::size_t index) {
    return index == 0 ? OverlayPosition::Top : OverlayPosition::Bottom;
  }
  static const std::array<std::string_view, 2> debug;
};

// Older stored "traditional" still reads as the Taiwan forms.
template <>
struct EnumNames<ChineseScript> {
  // Stored names keep declaration order, so stored_name can index them by value.
  static constexpr std::array<std::string_view, 4> stored{"as_transcribed", "simplified",
                                                          "traditional_tw", "traditional_hk"};
  // "traditional" is inserted at index 2, pushing "traditional_tw" to 3 and "traditional_hk" to 4,
  // so accepted indices no longer equal enumerator values.
  static constexpr std::array<std::string_view, 5> accepted{
      "as_transcribed", "simplified", "traditional", "traditional_tw", "traditional_hk"};
  // Maps an accepted index through an explicit table instead of a cast, because of the inserted
  // older name.
  static constexpr ChineseScript meaning(std::size_t index) {
    // Entries 2 and 3 are both TraditionalTw: "traditional" (2) and "traditional_tw" (3) read as
    // the same value, and "traditional_hk" (4) reads as TraditionalHk.
    constexpr std::array<ChineseScript, 5> values{ChineseScript::AsTranscribed, ChineseScript::Simplified,
                                                  ChineseScript::TraditionalTw, ChineseScript::TraditionalTw,
                                                  ChineseScript::TraditionalHk};
    // index must be below 5, the length of the accepted list.
    return values[index];
  }
  static const std::array<std::string_view, 4> debug;
};

// Usable in constant expressions because stored is constexpr; value must be a declared enumerator,
// since its underlying number is used directly as the array index.
template <class E>
constexpr std::string_view stored_name(E value) {
  return EnumNames<E>::stored[static_cast<std::size_t>(value)];
}

// Not constexpr because debug is only defined in enums.cpp; the same index rule as stored_name
// applies.
template <class E>
std::string_view debug_name(E value) {
  return EnumNames<E>::debug[static_cast<std::size_t>(value)];
}

}  // namespace korva::settings

/*
 * Defines the debug name table that each EnumNames specialization in enums.h declares without an
 * initializer. debug_name reads these arrays by a value's underlying number, so entry i must name
 * the enumerator declared i-th. A table whose length differs from the declared N has a different
 * type than the declaration and fails to compile, so adding an enumerator means growing both the
 * count and the list here.
 */
#include "settings/enums.h"

namespace korva::settings {

// Explicit specializations need no template<> prefix for an out-of-class member definition, so
// each use expands to one plain definition of EnumNames<E>::debug.
#define KORVA_DEBUG_NAMES(E, N, ...) const std::array<std::string_view, N> EnumNames<E>::debug{__VA_ARGS__};

// Order follows the enum declaration rather than any other ranking; for ModelUnloadTimeout,
// "Sec15" comes last because Sec15 is declared after Hour1.
KORVA_DEBUG_NAMES(ShortcutActivation, 3, "Toggle", "PushToTalk", "HoldOrToggle")
KORVA_DEBUG_NAMES(SoundTheme, 3, "Marimba", "Pop", "Custom")
KORVA_DEBUG_NAMES(OverlayPosition, 2, "Top", "Bottom")
KORVA_DEBUG_NAMES(LogLevel, 5, "Trace", "Debug", "Info", "Warn", "Error")
KORVA_DEBUG_NAMES(ModelUnloadTimeout, 8, "Never", "Immediately", "Min2", "Min5", "Min10", "Min15", "Hour1",
                  "Sec15")
KORVA_DEBUG_NAMES(RecordingRetentionPeriod, 5, "Never", "PreserveLimit", "Days3", "Weeks2", "Months3")
KORVA_DEBUG_NAMES(PasteMethod, 6, "CtrlV", "Direct", "None", "ShiftInsert", "CtrlShiftV", "ExternalScript")
KORVA_DEBUG_NAMES(ClipboardHandling, 2, "DontModify", "CopyToClipboard")
KORVA_DEBUG_NAMES(AutoSubmitKey, 3, "Enter", "CtrlEnter", "CmdEnter")
KORVA_DEBUG_NAMES(PostProcessApiFormat, 2, "OpenAi", "Anthropic")
KORVA_DEBUG_NAMES(Theme, 3, "System", "Light", "Dark")
KORVA_DEBUG_NAMES(KeyboardImplementation, 3, "Shell", "PeltoKeys", "None")
KORVA_DEBUG_NAMES(TypingTool, 6, "Auto", "Wtype", "Kwtype", "Dotool", "Ydotool", "Xdotool")
KORVA_DEBUG_NAMES(ChineseScript, 4, "AsTranscribed", "Simplified", "TraditionalTw", "TraditionalHk")
KORVA_DEBUG_NAMES(TranscribeAcceleratorSetting, 3, "Auto", "Cpu", "Gpu")
KORVA_DEBUG_NAMES(VadBackend, 2, "Silero", "Compact")
KORVA_DEBUG_NAMES(LanguageDetectionMode, 2, "WhenNeeded", "Always")
KORVA_DEBUG_NAMES(OverlayStyle, 3, "None", "Minimal", "Live")

#undef KORVA_DEBUG_NAMES

}  // namespace korva::settings

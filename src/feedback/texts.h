// Log targets and the fixed texts of the overlay, the notices and the tray, in
// one place.
#pragma once

#include <string_view>

namespace korva::feedback::texts {

inline constexpr std::string_view kOverlayTarget = "korva_app_lib::overlay";
inline constexpr std::string_view kNoticesTarget = "korva_app_lib::notices";
inline constexpr std::string_view kTrayTarget = "korva_app_lib::tray";

// Events to the pages.
inline constexpr std::string_view kShowOverlayEvent = "show-overlay";
inline constexpr std::string_view kHideOverlayEvent = "hide-overlay";
inline constexpr std::string_view kOverlayNoticeEvent = "overlay-notice";
inline constexpr std::string_view kRecordingReadyEvent = "recording-ready";

// Overlay states the page knows.
inline constexpr std::string_view kRecording = "recording";
inline constexpr std::string_view kStreaming = "streaming";
inline constexpr std::string_view kTranscribing = "transcribing";
inline constexpr std::string_view kProcessing = "processing";
inline constexpr std::string_view kNotice = "notice";
inline constexpr std::string_view kLiveNotice = "live_notice";

// Failures of the placement.
inline constexpr std::string_view kNoMonitor = "failed to determine the monitor containing the cursor";
inline constexpr std::string_view kNoHandle = "failed to get overlay window handle: {}";
inline constexpr std::string_view kBoundsFailed = "failed to set overlay bounds: {}";

// Log lines.
inline constexpr std::string_view kPlaceFailed = "Failed to place recording overlay: {}";
inline constexpr std::string_view kReassertFailed = "Failed to re-assert recording overlay position: {}";
inline constexpr std::string_view kUpdateFailed = "Failed to update recording overlay position: {}";
inline constexpr std::string_view kShowTimings = "overlay '{}': set_size={} pos_calc={} set_pos={} show={}";
inline constexpr std::string_view kBounds = "windows overlay bounds: x={} y={} width={} height={} scale={} text_scale={}";
inline constexpr std::string_view kStaleHide = "Skipping stale overlay hide: a newer session is showing the overlay";
inline constexpr std::string_view kNoOverlayMonitor = "Failed to determine overlay position, not creating overlay window";
inline constexpr std::string_view kOverlayCreated = "Recording overlay window created successfully (hidden)";
inline constexpr std::string_view kOverlayCreateFailed = "Failed to create recording overlay window: {}";
inline constexpr std::string_view kEmitNoticesFailed = "Failed to emit notices-changed: {}";
// The detail of the settings-reset notice: where the unreadable file is kept.
inline constexpr std::string_view kSettingsKeptAt = "The unreadable settings file was kept as {}";
// Its detail when no file was kept (the record was missing, or the limit or
// period in it could not be read): a reason the page words itself.
inline constexpr std::string_view kRetentionNotRead = "retention_not_read";

// The tray's log lines.
inline constexpr std::string_view kTrayPoisoned = "Tray state mutex was poisoned, recovering";
inline constexpr std::string_view kTrayIconLoadFailed = "Failed to load tray icon '{}': {}";
inline constexpr std::string_view kTraySuperseded = "tray sync: request {} superseded by {}";
inline constexpr std::string_view kTrayApplyPending = "tray sync: apply already pending";
inline constexpr std::string_view kTrayDispatchFailed = "Failed to dispatch tray update to the main thread: {}";
inline constexpr std::string_view kTrayNothingChanged = "tray apply: nothing changed";
inline constexpr std::string_view kTrayIconNotLoaded = "Tray icon '{}' is not loaded";
inline constexpr std::string_view kTrayIconUpdateFailed = "Failed to update tray icon '{}': {}";
inline constexpr std::string_view kTrayMenuFailed = "Failed to set tray menu: {}";
inline constexpr std::string_view kTrayTooltipFailed = "Failed to set tray tooltip: {}";
inline constexpr std::string_view kTrayApplied = "tray apply: icon={} menu={} busy={} took={}";
inline constexpr std::string_view kTrayCreateFailed = "Failed to create tray icon: {}";
inline constexpr std::string_view kLoopEnded = "the main event loop has ended";

}  // namespace korva::feedback::texts

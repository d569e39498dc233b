// Made by korva-schema-export from the command registry and the typed events: do not edit.
// After changing the surface: cmake --build build/dev --target update_bindings

import { appEvents, windowEvents, type EventScope, type Unlisten } from "./runtime";
import type {
  HistoryUpdatePayload,
  NoticesChanged,
  RecordingStateEvent,
  StreamPhaseEvent,
  StreamTextEvent,
  TranscriptionCompleteEvent,
  TranscriptionJob,
} from "./types";

/** Listen to, listen once to, or emit one event, for the application or one window. */
export interface EventChannel<T> {
  listen(handler: (payload: T) => void): Promise<Unlisten>;
  once(handler: (payload: T) => void): Promise<Unlisten>;
  emit(payload: T): Promise<void>;
}

/** A typed event: its name on the wire, the application's channel and one window's. */
export interface TypedEvent<T> extends EventChannel<T> {
  readonly name: string;
  window(label: string): EventChannel<T>;
}

function channel<T>(scope: EventScope, name: string): EventChannel<T> {
  return {
    listen: (handler) => scope.listen<T>(name, handler),
    once: (handler) => scope.once<T>(name, handler),
    emit: (payload) => scope.emit(name, payload),
  };
}

function typedEvent<T>(name: string): TypedEvent<T> {
  return { name, ...channel<T>(appEvents, name), window: (label) => channel<T>(windowEvents(label), name) };
}

/** The typed events, keyed by their payload type's name in lower camel case. */
export const events = {
  historyUpdatePayload: typedEvent<HistoryUpdatePayload>("history-update-payload"),
  /** A background transcription of one History entry. */
  transcriptionJob: typedEvent<TranscriptionJob>("transcription-job"),
  /**
   * Live transcription snapshot emitted to the overlay during a streaming run.
   * `committed` is the append-only, flicker-free prefix; `tentative` is the
   * volatile suffix the model may still rewrite.
   */
  streamTextEvent: typedEvent<StreamTextEvent>("stream-text-event"),
  /** Emitted to switch the streaming overlay to a working spinner. */
  streamPhaseEvent: typedEvent<StreamPhaseEvent>("stream-phase-event"),
  recordingStateEvent: typedEvent<RecordingStateEvent>("recording-state-event"),
  /** Emitted when a dictation finishes (not on cancel); onboarding uses it to measure speed. */
  transcriptionCompleteEvent: typedEvent<TranscriptionCompleteEvent>("transcription-complete-event"),
  noticesChanged: typedEvent<NoticesChanged>("notices-changed"),
} as const;

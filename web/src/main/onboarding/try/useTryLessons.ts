// The coach logic of lessons.ts wired to the page: the core's events, the
// settings store's hold threshold and microphones, the progress store's
// lessons, and the practice note's focus.
import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { events } from "../../../bindings";
import { useMainStores } from "../../stores";
import { TryLessons, type LessonState } from "./lessons";
import { useTryProgressStore } from "./progress";

const DEFAULT_HOLD_THRESHOLD_MS = 300;

export function useTryLessons(note: RefObject<HTMLTextAreaElement | null>): { state: LessonState; lessons: TryLessons } {
  const settings = useMainStores().settings;
  const progress = useTryProgressStore();
  const [lessons] = useState(
    () =>
      new TryLessons({
        holdThresholdMs: () => {
          const value = settings.getState().settings?.hold_threshold_ms;
          return typeof value === "number" ? value : DEFAULT_HOLD_THRESHOLD_MS;
        },
        lessons: () => progress.getState().lessons,
        passLesson: (way) => progress.getState().setLessons({ [way]: true }),
        noteFocused: () => note.current !== null && document.activeElement === note.current && document.hasFocus(),
        refreshMicrophones: () => void settings.getState().refreshAudioDevices(),
        now: () => performance.now(),
        setTimeout: (run, ms) => setTimeout(run, ms),
        clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      }),
  );
  const state = useSyncExternalStore(
    (listener) => lessons.subscribe(listener),
    () => lessons.state,
  );

  const disposed = useRef(false);
  useEffect(() => {
    disposed.current = false;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (disposed.current ? stop() : stops.push(stop));
    void events.recordingStateEvent.listen((e) => lessons.onRecording(e.phase)).then(keep);
    void events.transcriptionCompleteEvent.listen((e) => lessons.onComplete(e)).then(keep);
    return () => {
      disposed.current = true;
      for (const stop of stops) stop();
    };
  }, [lessons]);

  useEffect(() => {
    note.current?.focus();
    const onWindowFocus = () => {
      if (document.activeElement === note.current) lessons.onNoteFocus();
    };
    const field = note.current;
    const onNoteFocus = () => lessons.onNoteFocus();
    window.addEventListener("focus", onWindowFocus);
    field?.addEventListener("focus", onNoteFocus);
    return () => {
      window.removeEventListener("focus", onWindowFocus);
      field?.removeEventListener("focus", onNoteFocus);
    };
  }, [lessons, note]);

  useEffect(() => () => lessons.dispose(), [lessons]);

  return { state, lessons };
}

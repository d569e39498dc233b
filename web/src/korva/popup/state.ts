// The popup's state as the core sends it, and the rule that orders jobs.

/** One `korva://popup` payload. */
export type PopupState = {
  job: number;
  source_lang: string | null;
  target_lang: string;
  text: string;
  done: boolean;
  error: string | null;
  /** A read's translation, a check of a written message, why a spoken one was not transcribed,
   *  or a spoken one transcribed but not written (its text is shown to copy). */
  kind: "read" | "check" | "voice" | "unwritten";
  message_count: number;
  contact: string | null;
};

/** A state replaces the current one unless it belongs to an older job. */
export function nextState(current: PopupState | null, incoming: PopupState): PopupState {
  return current !== null && incoming.job < current.job ? current : incoming;
}

/** The state a payload carries, or null when it lacks what the card needs.
 *  A kind other than "check", "voice" or "unwritten" reads as a read; missing counts as none. */
export function popupStateFrom(value: unknown): PopupState | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.job !== "number" || typeof v.target_lang !== "string" || typeof v.text !== "string") return null;
  return {
    job: v.job,
    source_lang: typeof v.source_lang === "string" ? v.source_lang : null,
    target_lang: v.target_lang,
    text: v.text,
    done: v.done === true,
    error: typeof v.error === "string" ? v.error : null,
    kind: v.kind === "check" || v.kind === "voice" || v.kind === "unwritten" ? v.kind : "read",
    message_count: typeof v.message_count === "number" && v.message_count > 0 ? Math.floor(v.message_count) : 0,
    contact: typeof v.contact === "string" && v.contact !== "" ? v.contact : null,
  };
}

// The live log view's lines: what a "log://log" record becomes, and the
// bounded lists the view keeps (a pending buffer while paused, the shown
// lines), so a burst of records never grows the page without end.

export const LOG_LINE_LIMIT = 1000;
export const LOG_FLUSH_MS = 250;
/** Within this many pixels of the end the view follows new lines. */
export const FOLLOW_SLACK_PX = 24;

export interface LogRecord {
  level: number;
  message: string;
}

export interface LogLine {
  id: number;
  level: number;
  time: string;
  message: string;
}

const two = (n: number) => String(n).padStart(2, "0");

/** The local time of arrival as HH:MM:SS. */
export function arrivalTime(at: Date): string {
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

/** `lines` followed by `more`, cut to the last `limit`. */
export function appendCapped<T>(lines: readonly T[], more: readonly T[], limit = LOG_LINE_LIMIT): T[] {
  const joined = lines.length === 0 ? [...more] : [...lines, ...more];
  return joined.length > limit ? joined.slice(joined.length - limit) : joined;
}

export interface LevelLook {
  tag: string;
  tagClass: string;
  messageClass: string;
}

/** The tag and colours of a record's level (1 trace … 5 error). */
export function levelLook(level: number): LevelLook {
  switch (level) {
    case 1:
      return { tag: "TRACE", tagClass: "text-ink-3", messageClass: "text-ink-3" };
    case 2:
      return { tag: "DEBUG", tagClass: "text-ink-2", messageClass: "" };
    case 3:
      return { tag: "INFO", tagClass: "text-moss", messageClass: "" };
    case 4:
      return { tag: "WARN", tagClass: "text-warning", messageClass: "text-warning" };
    case 5:
      return { tag: "ERROR", tagClass: "text-error", messageClass: "text-error" };
    default:
      return { tag: "LOG", tagClass: "text-ink-2", messageClass: "" };
  }
}

/** The shown lines as Copy writes them: time, tag, message, one line each. */
export function linesAsText(lines: readonly LogLine[]): string {
  return lines.map((l) => `${l.time} ${levelLook(l.level).tag} ${l.message}`).join("\n");
}

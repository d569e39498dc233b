// The numbers behind the overlay's level meter and live timer.

export const LEVEL_BINS = 16;
export const BAR_COUNT = 9;

/** Each bin keeps 70 % of its old level and takes 30 % of the new one; a
 *  bin the event lacks (or holds no number for) counts as silence, so it
 *  decays towards 0. */
export function smoothLevels(levels: readonly number[], values: unknown): number[] {
  const incoming = Array.isArray(values) ? values : [];
  return levels.map((old, i) => {
    const v = incoming[i];
    const value = typeof v === "number" && Number.isFinite(v) ? v : 0;
    return old * 0.7 + value * 0.3;
  });
}

/** A bar is 3 px at silence and 18 px at full level, on a curve that lifts
 *  quiet speech. */
export function barHeight(level: number): number {
  const l = Number.isFinite(level) ? Math.max(0, level) : 0;
  return Math.max(3, Math.min(18, 3 + Math.pow(l, 0.7) * 15));
}

/** Minutes (neither padded nor capped), a colon, seconds on two digits. */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The notice pill holds its title, measured unclipped, plus the icon, the
 *  gap and the padding (49 px). */
export function pillWidth(measuredTitleWidth: number): number {
  return Math.ceil(measuredTitleWidth) + 49;
}

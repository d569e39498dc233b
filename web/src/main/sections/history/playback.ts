// One recording plays at a time in the page: a player asks before it plays,
// and the one that was playing pauses. And where a player gets its recording.
import { commands } from "../../../bindings";
import { assetBlobUrl, assetHead } from "../../../shell/services";

export interface Playable {
  pause(): void;
}

export class PlaybackCoordinator {
  private playing: Playable | null = null;

  /** `player` starts playing: the one before it pauses. */
  claim(player: Playable): void {
    if (this.playing && this.playing !== player) this.playing.pause();
    this.playing = player;
  }

  /** `player` stopped; nothing happens when another one holds the turn. */
  release(player: Playable): void {
    if (this.playing === player) this.playing = null;
  }
}

export const playbackCoordinator = new PlaybackCoordinator();

/** Minutes and two-digit seconds; "0:00" for a time that is not finite. */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return Math.floor(whole / 60) + ":" + String(whole % 60).padStart(2, "0");
}

/** The slider's filled share in percent. */
export function filledShare(position: number, duration: number): number {
  if (!Number.isFinite(duration) || duration <= 0) return 0;
  if (duration - position < 0.1) return 100;
  return Math.min(100, Math.max(0, (position / duration) * 100));
}

/** How much of a recording's start is read for its length: the header and any chunks before the samples. */
export const HEADER_BYTES = 4096;

/**
 * The length in seconds of the WAV recording whose first bytes are `head`:
 * its "data" chunk's size over the "fmt " chunk's byte rate. Null when the
 * bytes are no WAV header or the samples begin beyond them.
 */
export function wavDuration(head: ArrayBuffer): number | null {
  const view = new DataView(head);
  const tag = (at: number) => String.fromCharCode(...new Uint8Array(head, at, 4));
  if (view.byteLength < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") return null;
  let byteRate = 0;
  for (let at = 12; at + 8 <= view.byteLength; ) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    if (id === "fmt " && at + 20 <= view.byteLength) byteRate = view.getUint32(at + 16, true);
    if (id === "data") return byteRate > 0 ? size / byteRate : null;
    // Chunks are padded to an even length.
    at += 8 + size + (size % 2);
  }
  return null;
}

const durations = new Map<string, Promise<number | null>>();

/**
 * The length in seconds of the recording `fileName`, from its header alone;
 * null when it cannot be told (logged). A length once told is kept: a
 * recording never changes once it is in the History.
 */
export function recordingDuration(fileName: string): Promise<number | null> {
  let known = durations.get(fileName);
  if (!known) {
    known = readDuration(fileName);
    durations.set(fileName, known);
    void known.then((seconds) => {
      if (seconds === null) durations.delete(fileName);
    });
  }
  return known;
}

async function readDuration(fileName: string): Promise<number | null> {
  try {
    const path = await commands.getAudioFilePath(fileName);
    if (path.status !== "ok") return null;
    return wavDuration(await assetHead(path.data, HEADER_BYTES));
  } catch (e) {
    console.error("Failed to read the recording's length:", e);
    return null;
  }
}

/**
 * The playback address of the recording `fileName`: the core's path of it,
 * fetched into a blob: address. Null when the core has no path or the file
 * cannot be read (both logged).
 */
export async function recordingUrl(fileName: string): Promise<string | null> {
  let path;
  try {
    path = await commands.getAudioFilePath(fileName);
  } catch (e) {
    console.error("Failed to get audio file path:", e);
    return null;
  }
  if (path.status !== "ok") return null;
  try {
    return await assetBlobUrl(path.data);
  } catch (e) {
    console.error("Failed to load recording:", e);
    return null;
  }
}

// One recording plays at a time in the page: a player asks before it plays,
// and the one that was playing pauses. And where a player gets its recording.
import { commands } from "../../../bindings";
import { assetBlobUrl } from "../../../shell/services";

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

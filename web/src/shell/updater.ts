// The shell's updater service as the pages use it (src/updater/service.h):
// ask for a newer version, then download, verify and install it while its
// progress arrives as events to this window. The core checks the package's
// signature; the page only follows.
import { invoke, listen } from "./host";

/** What the download reports, in order: Started once, Progress per piece, Finished once. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

/** The end of an install on a system that only keeps the verified package: where it is. */
export interface KeptUpdate {
  keptAt: string;
}

let nextDownload = 1;

/** A newer version the release server offers for this system. */
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  /** The release manifest as the server sent it. */
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  /**
   * Downloads the update, has the core verify and install it, and resolves
   * once it is installed (null: restart into it) or kept where the system
   * cannot install it (its place). `onEvent` hears the download's progress.
   */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<KeptUpdate | null> {
    const event = `updater-download-${this.rid}-${nextDownload++}`;
    const stop = await listen<DownloadEvent>(event, (e) => onEvent?.(e.payload));
    try {
      const answer = await invoke<KeptUpdate | null>("plugin:updater|download_and_install", { rid: this.rid, event });
      return answer && typeof answer.keptAt === "string" ? answer : null;
    } finally {
      stop();
    }
  }
}

/** Asks the release server for a newer version: the update, or null when this one is current. */
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("plugin:updater|check");
  return metadata ? new Update(metadata) : null;
}

// The release notes compiled into the main page: one Markdown file per
// version in src/content/release-notes/, with an optional platform part
// ("0.12.0.md" for everyone, "0.12.0.linux.md" added on Linux). The registry
// is built once when the page's script loads.

export type NotePlatform = "linux" | "macos" | "windows";

export interface ReleaseNote {
  version: string;
  markdown: string;
}

export interface VersionTexts {
  shared?: string;
  platforms: Partial<Record<NotePlatform, string>>;
}

/** Version → its texts. */
export type ReleaseNoteRegistry = ReadonlyMap<string, VersionTexts>;

const NOTE_FILE = /release-notes\/(\d+\.\d+\.\d+)(?:\.(linux|macos|windows))?\.md$/;

/** The registry of the files given as path → text; files that are not notes (the read-me) are left out. */
export function buildRegistry(files: Record<string, string>): ReleaseNoteRegistry {
  const registry = new Map<string, VersionTexts>();
  for (const [path, text] of Object.entries(files)) {
    const match = NOTE_FILE.exec(path);
    if (!match) continue;
    const [, version, platform] = match;
    const entry = registry.get(version) ?? { platforms: {} };
    if (platform) entry.platforms[platform as NotePlatform] = text;
    else entry.shared = text;
    registry.set(version, entry);
  }
  return registry;
}

/** The first three numbers of a version text ("v0.10.0-beta" → [0, 10, 0]), or null when it has none. */
export function readVersion(text: string): [number, number, number] | null {
  const match = /^[vV]?(\d+)\.(\d+)\.(\d+)/.exec(text.trim());
  if (!match) return null;
  return [Number(match[1]), Number(match[2]), Number(match[3])];
}

/** Numeric order of two versions; an unreadable one compares equal to anything. */
export function compareVersions(a: string, b: string): number {
  const x = readVersion(a);
  const y = readVersion(b);
  if (!x || !y) return 0;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return 0;
}

/** The platform a note may carry, from the shell's OS type; anything else is none. */
export function notePlatform(osType: string | null | undefined): NotePlatform | null {
  return osType === "linux" || osType === "macos" || osType === "windows" ? osType : null;
}

/** The note of the highest version that has text for `platform` (shared text first, one empty line between). */
export function latestReleaseNote(registry: ReleaseNoteRegistry, platform: NotePlatform | null): ReleaseNote | null {
  const notes: ReleaseNote[] = [];
  for (const [version, texts] of registry) {
    const parts = [texts.shared, platform ? texts.platforms[platform] : undefined].filter(
      (t): t is string => typeof t === "string" && t.trim() !== "",
    );
    if (parts.length > 0) notes.push({ version, markdown: parts.join("\n\n") });
  }
  notes.sort((a, b) => compareVersions(b.version, a.version));
  return notes[0] ?? null;
}

/** The notes of the page's own sources. */
export const releaseNotes: ReleaseNoteRegistry = buildRegistry(
  import.meta.glob<string>("../../../content/release-notes/*.md", { query: "?raw", import: "default", eager: true }),
);

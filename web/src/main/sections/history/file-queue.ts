// Files the person hands to History (picked or dropped): a placeholder per
// file while the core reads it, one file at a time, and a notice for each
// file that cannot be read. The placeholders outlive the section, so that
// leaving History and coming back still shows what is being read.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { commands } from "../../../bindings";
import { i18n } from "../../../shell/language";
import { openDialog } from "../../../shell/services";
import type { NotifyOptions } from "../../stores/notices";

export interface FileRead {
  id: number;
  name: string;
}

interface FileReadState {
  /** Files being read, newest first. */
  reads: FileRead[];
}

export const fileReadStore = createStore<FileReadState>()(() => ({ reads: [] }));

export function useFileReads(): FileRead[] {
  return useStore(fileReadStore, (s) => s.reads);
}

// Only grows for the life of the page: a placeholder's id is never reused.
let nextReadId = 1;

/** The last component of a path, after the last slash or backslash. */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** The extensions the file picker offers, in its order. */
export const ACCEPTED_EXTENSIONS = [
  "mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "aif", "aiff", "mp4", "m4v", "mov", "webm",
];

/**
 * Reads `paths` one after another into new History entries. The last path's
 * placeholder is on top: the order the finished entries will take. Resolves
 * with the number of files read.
 */
export async function transcribeFiles(paths: readonly string[], notify: (options: NotifyOptions) => void): Promise<number> {
  const placeholders = paths.map((path) => ({ id: nextReadId++, name: fileNameOf(path) }));
  fileReadStore.setState((s) => ({ reads: [...[...placeholders].reverse(), ...s.reads] }));
  let read = 0;
  for (const [i, path] of paths.entries()) {
    let ok = false;
    try {
      const result = await commands.transcribeFile(path);
      ok = result.status === "ok";
      if (!ok) console.error("Failed to transcribe " + path + ":", result.status === "error" ? result.error : "");
    } catch (e) {
      console.error("Failed to transcribe " + path + ":", e);
    }
    const id = placeholders[i].id;
    fileReadStore.setState((s) => ({ reads: s.reads.filter((r) => r.id !== id) }));
    if (ok) read++;
    else
      notify({
        title: i18n.t("settings.history.fileUnsupported", { name: placeholders[i].name }),
        key: "file:" + path,
      });
  }
  return read;
}

/** Asks for audio or video files and reads them; a cancelled dialog does nothing. */
export async function pickFilesToTranscribe(notify: (options: NotifyOptions) => void): Promise<void> {
  const chosen = await openDialog({
    multiple: true,
    directory: false,
    filters: [{ name: i18n.t("settings.history.mediaFiles"), extensions: ACCEPTED_EXTENSIONS }],
  });
  if (chosen === null) return;
  await transcribeFiles(typeof chosen === "string" ? [chosen] : chosen, notify);
}

export { AboutPage, FALLBACK_VERSION } from "./AboutPage";
export { ReleaseNoteMarkdown, WhatsNewDialog } from "./ReleaseNoteMarkdown";
export { latestReleaseNote, releaseNotes, type ReleaseNote } from "./release-notes";

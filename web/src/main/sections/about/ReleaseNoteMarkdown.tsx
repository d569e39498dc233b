// A release note as the What's New dialog shows it; the renderer itself
// (markdown-view.tsx) loads with the first note shown.
import { lazy, Suspense } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components";
import type { ReleaseNote } from "./release-notes";

const MarkdownView = lazy(() => import("./markdown-view"));

export function ReleaseNoteMarkdown({ markdown }: { markdown: string }) {
  return (
    <div className="flex flex-col gap-3" data-release-note="">
      <Suspense fallback={null}>
        <MarkdownView markdown={markdown} />
      </Suspense>
    </div>
  );
}

/** The What's New dialog over one note; opening or closing it changes no setting. */
export function WhatsNewDialog({ note, open, onDismiss }: { note: ReleaseNote; open: boolean; onDismiss: () => void }) {
  const { t } = useTranslation();
  return (
    <Dialog
      open={open}
      title={t("whatsNew.title", { version: note.version })}
      closeLabel={t("common.close")}
      onOpenChange={(next) => {
        if (!next) onDismiss();
      }}
    >
      <ReleaseNoteMarkdown markdown={note.markdown} />
    </Dialog>
  );
}

// The History section: past transcriptions newest first, page by page, each
// with its recording, and the files being read from the picker or a drop.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, events, type HistoryEntry, type TranscriptionJobStatus } from "../../../bindings";
import { Tooltip, cx } from "../../components";
import {
  CheckIcon,
  CopyIcon,
  FileAudioIcon,
  FilePlusIcon,
  FolderIcon,
  RetryIcon,
  StarIcon,
  TrashIcon,
  XIcon,
} from "../../shell/icons";
import { useMainStores } from "../../stores";
import { useStore } from "zustand";
import { AudioPlayer } from "./AudioPlayer";
import { pickFilesToTranscribe, useFileReads } from "./file-queue";
import { recordingDuration, recordingUrl } from "./playback";
import "./history.css";

export const PAGE_SIZE = 30;

/** The listed entries, their paging and their live updates. */
function useHistoryEntries() {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [hasMore, setHasMore] = useState(false);
  const fetchingMore = useRef(false);
  const listed = useRef<HistoryEntry[]>([]);
  listed.current = entries;

  const loadFirst = useCallback(async () => {
    setLoading(true);
    try {
      const page = await commands.getHistoryEntries(null, PAGE_SIZE);
      if (page.status === "ok") {
        setEntries(page.data.entries);
        setHasMore(page.data.has_more);
      }
    } catch (e) {
      console.error("Failed to load history entries:", e);
    }
    setLoading(false);
  }, []);

  const loadMore = useCallback(async () => {
    const last = listed.current[listed.current.length - 1];
    if (fetchingMore.current || !last) return;
    fetchingMore.current = true;
    try {
      const page = await commands.getHistoryEntries(last.id, PAGE_SIZE);
      if (page.status === "ok") {
        setEntries((now) => {
          const known = new Set(now.map((e) => e.id));
          return [...now, ...page.data.entries.filter((e) => !known.has(e.id))];
        });
        setHasMore(page.data.has_more);
      }
    } catch (e) {
      console.error("Failed to load history entries:", e);
    }
    fetchingMore.current = false;
  }, []);

  useEffect(() => {
    void loadFirst();
    let stop: (() => void) | null = null;
    let gone = false;
    void events.historyUpdatePayload
      .listen((update) => {
        if (update.action === "added")
          setEntries((now) => [update.entry, ...now.filter((e) => e.id !== update.entry.id)]);
        else if (update.action === "updated")
          setEntries((now) => now.map((e) => (e.id === update.entry.id ? update.entry : e)));
      })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [loadFirst]);

  return { entries, setEntries, loading, hasMore, loadFirst, loadMore };
}

function jobText(t: (key: string, options?: Record<string, unknown>) => string, job: TranscriptionJobStatus): string {
  if (job.state === "queued") return t("settings.history.waiting");
  if (job.state === "running" && job.percent > 0)
    return t("settings.history.transcribingPercent", { percent: Math.round(job.percent) });
  return t("settings.history.transcribing");
}

function formatDate(timestamp: number, language: string): string {
  const date = new Date(timestamp * 1000);
  if (Number.isNaN(date.getTime())) return String(timestamp);
  try {
    return new Intl.DateTimeFormat(language, {
      year: "numeric",
      month: "long",
      day: "numeric",
      hour: "2-digit",
      minute: "2-digit",
    }).format(date);
  } catch (e) {
    console.error("Failed to format date:", e);
    return String(timestamp);
  }
}

function IconButton({
  label,
  onClick,
  disabled,
  className,
  children,
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  className?: string;
  children: React.ReactNode;
}) {
  return (
    <Tooltip text={label}>
      <button
        type="button"
        aria-label={label}
        disabled={disabled}
        onClick={onClick}
        className={cx("p-1.5 rounded-md hover:bg-wash disabled:opacity-40 disabled:cursor-not-allowed", className)}
      >
        {children}
      </button>
    </Tooltip>
  );
}

function EntryRow({
  entry,
  job,
  onToggleSaved,
  onDelete,
}: {
  entry: HistoryEntry;
  job: TranscriptionJobStatus | undefined;
  onToggleSaved: () => void;
  onDelete: () => void;
}) {
  const { t, i18n } = useTranslation();
  const { notify } = useMainStores();
  const [copied, setCopied] = useState(false);
  const [cancelRequested, setCancelRequested] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [overflowing, setOverflowing] = useState(false);
  const text = useRef<HTMLParagraphElement>(null);

  useEffect(() => {
    if (!job) setCancelRequested(false);
  }, [job]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  const hasText = entry.transcription_text.trim() !== "";
  useLayoutEffect(() => {
    const element = text.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const measure = () => setOverflowing(element.scrollHeight > element.clientHeight + 1);
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    measure();
    return () => observer.disconnect();
  }, [hasText, expanded]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(entry.transcription_text);
      setCopied(true);
    } catch (e) {
      console.error("Failed to copy to clipboard:", e);
      notify({ title: t("settings.history.copyError") });
    }
  };

  const loadUrl = () => recordingUrl(entry.file_name);
  const loadDuration = useCallback(() => recordingDuration(entry.file_name), [entry.file_name]);

  let body;
  if (job) body = <p className="italic history-pulse">{jobText(t, job)}</p>;
  else if (hasText)
    body = (
      <>
        <p ref={text} className={cx("italic whitespace-pre-wrap select-text", !expanded && "line-clamp-4")}>
          {entry.transcription_text}
        </p>
        {(overflowing || expanded) && (
          <button type="button" className="self-start text-xs underline" onClick={() => setExpanded(!expanded)}>
            {expanded ? t("settings.history.showLess") : t("settings.history.showMore")}
          </button>
        )}
      </>
    );
  else
    body = (
      <p className="italic text-mid-gray">
        {entry.source_name ? t("settings.history.notTranscribed") : t("settings.history.transcriptionFailed")}
      </p>
    );

  return (
    <div data-entry={entry.id} className="flex flex-col gap-2 px-4 py-3">
      <div className="flex items-center gap-2 text-xs">
        <span className="shrink-0">{formatDate(entry.timestamp, i18n.language)}</span>
        {entry.source_name && (
          <span className="flex items-center gap-1 min-w-0 text-mid-gray" title={entry.source_name}>
            <FileAudioIcon size={14} />
            <span className="truncate">{entry.source_name}</span>
          </span>
        )}
        <span className="ms-auto flex items-center">
          <IconButton
            label={t("settings.history.copyToClipboard")}
            disabled={!hasText || job !== undefined}
            onClick={() => void copy()}
          >
            {copied ? <CheckIcon size={16} /> : <CopyIcon size={16} />}
          </IconButton>
          <IconButton
            label={entry.saved ? t("settings.history.unsave") : t("settings.history.save")}
            className={entry.saved ? "text-background-ui" : undefined}
            onClick={onToggleSaved}
          >
            <StarIcon size={16} filled={entry.saved} />
          </IconButton>
          {job ? (
            <IconButton
              label={t("settings.history.cancelTranscription")}
              disabled={cancelRequested}
              onClick={() => {
                setCancelRequested(true);
                commands.cancelHistoryEntryTranscription(entry.id).catch(() => {});
              }}
            >
              <XIcon size={16} />
            </IconButton>
          ) : (
            <IconButton
              label={t("settings.history.retranscribe")}
              onClick={() => void commands.retryHistoryEntryTranscription(entry.id).catch(() => {})}
            >
              <RetryIcon size={16} />
            </IconButton>
          )}
          <IconButton label={t("settings.history.delete")} onClick={onDelete}>
            <TrashIcon size={16} />
          </IconButton>
        </span>
      </div>
      {body}
      <AudioPlayer loadUrl={loadUrl} loadDuration={loadDuration} />
    </div>
  );
}

export function HistoryPage() {
  const { t } = useTranslation();
  const { notify, jobs: jobStore } = useMainStores();
  const jobs = useStore(jobStore, (s) => s.jobs);
  const reads = useFileReads();
  const { entries, setEntries, loading, hasMore, loadFirst, loadMore } = useHistoryEntries();
  const sentinel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = sentinel.current;
    if (loading || !hasMore || !element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (seen) => {
        if (seen.some((s) => s.isIntersecting)) void loadMore();
      },
      { threshold: 0 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [loading, hasMore, loadMore, entries.length]);

  const toggleSaved = async (id: number) => {
    const flip = () => setEntries((now) => now.map((e) => (e.id === id ? { ...e, saved: !e.saved } : e)));
    flip();
    try {
      const result = await commands.toggleHistoryEntrySaved(id);
      if (result.status === "error") flip();
    } catch (e) {
      console.error("Failed to toggle saved status:", e);
      flip();
    }
  };

  const remove = async (id: number) => {
    setEntries((now) => now.filter((e) => e.id !== id));
    let failure: unknown = null;
    try {
      const result = await commands.deleteHistoryEntry(id);
      if (result.status === "error") failure = result.error;
    } catch (e) {
      failure = e;
    }
    if (failure === null) return;
    console.error("Failed to delete entry:", failure);
    void loadFirst();
    notify({ title: t("settings.history.deleteError") });
  };

  const pick = async () => {
    try {
      await pickFilesToTranscribe(notify);
    } catch (e) {
      console.error("Failed to pick a file to transcribe:", e);
      notify({ title: t("settings.history.transcribeFailed") });
    }
  };

  const openFolder = async () => {
    try {
      const result = await commands.openRecordingsFolder();
      if (result.status === "error") console.error("Failed to open recordings folder:", result.error);
    } catch (e) {
      console.error("Failed to open recordings folder:", e);
    }
  };

  let list;
  if (loading) list = <p className="px-4 py-6 text-sm text-mid-gray">{t("settings.history.loading")}</p>;
  else if (entries.length === 0 && reads.length === 0)
    list = <p className="px-4 py-6 text-sm text-mid-gray text-center">{t("settings.history.empty")}</p>;
  else
    list = (
      <div className="flex flex-col divide-y divide-line">
        {reads.map((read) => (
          <div key={"read-" + read.id} data-reading={read.name} className="flex items-center gap-2 px-4 py-3 text-sm">
            <FileAudioIcon size={14} />
            <span className="truncate">{read.name}</span>
            <span className="italic history-pulse">{t("settings.history.readingFile")}</span>
          </div>
        ))}
        {entries.map((entry) => (
          <EntryRow
            key={entry.id}
            entry={entry}
            job={jobs[entry.id]}
            onToggleSaved={() => void toggleSaved(entry.id)}
            onDelete={() => void remove(entry.id)}
          />
        ))}
      </div>
    );

  return (
    <div data-history="" className="flex flex-col gap-3 w-full max-w-[48rem]">
      <div className="flex items-center gap-2">
        <h1 className="text-xs font-medium uppercase tracking-wide text-mid-gray">{t("settings.history.title")}</h1>
        <span className="ms-auto flex items-center gap-1">
          <button type="button" className="flex items-center gap-1 text-xs px-2 py-1 rounded-md hover:bg-wash" onClick={() => void pick()}>
            <FilePlusIcon size={14} />
            {t("settings.history.transcribeFile")}
          </button>
          <button
            type="button"
            className="flex items-center gap-1 text-xs px-2 py-1 rounded-md hover:bg-wash"
            onClick={() => void openFolder()}
          >
            <FolderIcon size={14} />
            {t("settings.history.openFolder")}
          </button>
        </span>
      </div>
      <div className="rounded-xl border border-line">
        {list}
        {!loading && hasMore && <div ref={sentinel} data-sentinel="" className="h-px" />}
      </div>
    </div>
  );
}

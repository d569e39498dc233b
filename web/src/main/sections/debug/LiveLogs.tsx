// The live log view of the Debug section: the application's log records as
// they arrive while the view exists, shown four times a second, with pause,
// copy and clear, following the end unless the person scrolled away.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { appEvents } from "../../../bindings/runtime";
import { Button, SettingContainer, cx } from "../../components";
import {
  FOLLOW_SLACK_PX,
  LOG_FLUSH_MS,
  appendCapped,
  arrivalTime,
  levelLook,
  linesAsText,
  type LogLine,
  type LogRecord,
} from "./live-log";

const COPIED_MS = 1500;

export function LiveLogs() {
  const { t } = useTranslation();
  const [lines, setLines] = useState<LogLine[]>([]);
  const [paused, setPaused] = useState(false);
  const [copied, setCopied] = useState(false);
  const pending = useRef<LogLine[]>([]);
  const nextId = useRef(0);
  const pausedNow = useRef(false);
  const following = useRef(true);
  const area = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void appEvents
      .listen<LogRecord>("log://log", (record) => {
        const line: LogLine = {
          id: nextId.current++,
          level: Number(record?.level),
          time: arrivalTime(new Date()),
          message: String(record?.message ?? ""),
        };
        pending.current = appendCapped(pending.current, [line]);
      })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch((e) => console.error("Failed to listen to logs:", e));
    const timer = setInterval(() => {
      if (pausedNow.current || pending.current.length === 0) return;
      const moved = pending.current;
      pending.current = [];
      setLines((shown) => appendCapped(shown, moved));
    }, LOG_FLUSH_MS);
    return () => {
      gone = true;
      stop?.();
      clearInterval(timer);
    };
  }, []);

  useLayoutEffect(() => {
    const el = area.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [lines]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const togglePause = () => {
    pausedNow.current = !paused;
    setPaused(!paused);
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(linesAsText(lines));
      setCopied(true);
    } catch (e) {
      console.error("Failed to copy logs:", e);
    }
  };

  const clear = () => {
    pending.current = [];
    following.current = true;
    setLines([]);
  };

  const live = !paused;
  return (
    <SettingContainer
      title={t("settings.debug.liveLogs.title")}
      description={t("settings.debug.liveLogs.description")}
      layout="stacked"
      grouped
    >
      <div className="flex flex-col gap-2" data-live-logs="">
        <div className="flex items-center justify-between gap-2">
          <div className="flex items-center gap-1.5 text-xs text-ink-2">
            <span
              aria-hidden="true"
              className={cx("inline-block w-2 h-2 rounded-full", live ? "bg-moss animate-pulse motion-reduce:animate-none" : "bg-mid-gray")}
            />
            <span data-log-state="">{live ? t("settings.debug.liveLogs.live") : t("settings.debug.liveLogs.paused")}</span>
            <span aria-hidden="true">·</span>
            <span data-log-count="">{t("settings.debug.liveLogs.lineCount", { count: lines.length })}</span>
          </div>
          <div className="flex items-center gap-1.5">
            <Button size="sm" variant="secondary" onClick={togglePause}>
              {paused ? t("settings.debug.liveLogs.resume") : t("settings.debug.liveLogs.pause")}
            </Button>
            <Button size="sm" variant="secondary" disabled={lines.length === 0} onClick={() => void copy()}>
              {copied ? t("settings.debug.liveLogs.copied") : t("common.copy")}
            </Button>
            <Button size="sm" variant="secondary" disabled={lines.length === 0} onClick={clear}>
              {t("common.clear")}
            </Button>
          </div>
        </div>
        <div
          ref={area}
          role="log"
          aria-label={t("settings.debug.liveLogs.title")}
          onScroll={(e) => {
            const el = e.currentTarget;
            following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
          }}
          className="h-[18rem] overflow-y-auto rounded-md border border-line bg-log-surface font-mono text-xs p-2 select-text"
        >
          {lines.length === 0 ? (
            <p className="text-ink-3">{t("settings.debug.liveLogs.empty")}</p>
          ) : (
            lines.map((line) => {
              const look = levelLook(line.level);
              return (
                <div key={line.id} className="flex gap-2 leading-5" data-log-line={line.id}>
                  <span className="text-ink-3 select-none shrink-0">{line.time}</span>
                  <span className={cx("w-[3.5rem] shrink-0 select-none", look.tagClass)}>{look.tag}</span>
                  <span className={cx("min-w-0 whitespace-pre-wrap break-words [overflow-wrap:anywhere]", look.messageClass)}>
                    {line.message}
                  </span>
                </div>
              );
            })
          )}
        </div>
      </div>
    </SettingContainer>
  );
}

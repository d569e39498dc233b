// The footer's notices button, the floating notices list (toasts, or the
// open panel) and one notice row.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Notice } from "../../bindings";
import { NoticeIcon, noticeTextsFor, shownDetail } from "../../korva/notices";
import { useMainStores, useNotices } from "../stores";
import { countNotices, type LocalNotice, type NoticeLevel } from "../stores/notices";
import { cx } from "./controls";

/** How long a toast stays once the pointer is not over it. */
export const TOAST_MS = 8000;

export function NoticeItem({
  level,
  title,
  explanation,
  detail,
  action,
  onDismiss,
}: {
  level: NoticeLevel;
  title: string;
  explanation?: string;
  detail?: string | null;
  action?: { label: string; onClick: () => void };
  onDismiss: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex items-start gap-2.5 px-3 py-2.5 select-text wrap-anywhere" data-notice-level={level}>
      <NoticeIcon className={cx("w-[14px] h-[14px] mt-0.5 shrink-0", level === "error" ? "text-error" : "text-warning")} />
      <div className="flex-1 min-w-0">
        <p className="text-sm font-medium">{title}</p>
        {explanation && <p className="text-xs text-ink-2 mt-0.5">{explanation}</p>}
        {detail && <p className="text-xs text-ink-3 mt-0.5">{detail}</p>}
        {action && (
          <button type="button" className="text-xs underline mt-1" onClick={action.onClick}>
            {action.label}
          </button>
        )}
      </div>
      <button type="button" aria-label={t("common.close")} className="p-0.5 rounded hover:bg-wash shrink-0" onClick={onDismiss}>
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
          <path d="M2 2 L8 8 M8 2 L2 8" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </svg>
      </button>
    </div>
  );
}

/** The footer's count; its presence tells the list to stand above the footer. */
export function NoticesButton() {
  const { t } = useTranslation();
  const { notices: store } = useMainStores();
  const notices = useNotices((s) => s.notices);
  const local = useNotices((s) => s.local);
  const panelOpen = useNotices((s) => s.panelOpen);

  useEffect(() => {
    store.getState().setFooterShown(true);
    return () => store.getState().setFooterShown(false);
  }, [store]);

  const { errors, warnings } = countNotices({ notices, local });
  if (errors + warnings === 0) return null;
  const errorText = errors === 1 ? t("notices.errorOne", { n: errors }) : t("notices.errorMany", { n: errors });
  const warningText = warnings === 1 ? t("notices.warningOne", { n: warnings }) : t("notices.warningMany", { n: warnings });
  const text =
    errors > 0 && warnings > 0
      ? t("notices.errorsAndWarnings", { errors: errorText, warnings: warningText })
      : errors > 0
        ? errorText
        : warningText;
  return (
    <button
      type="button"
      data-notices=""
      aria-expanded={panelOpen}
      className="inline-flex items-center gap-1.5 text-xs px-2 py-1 rounded-md hover:bg-wash"
      onClick={() => (panelOpen ? store.getState().hide() : store.getState().openPanel())}
    >
      <NoticeIcon className={cx("w-[12px] h-[12px]", errors > 0 ? "text-error" : "text-warning")} />
      {text}
    </button>
  );
}

/** Whether the page's window is shown (a hidden window's page is "hidden"). */
function useDocumentShown(): boolean {
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const onChange = () => setShown(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", onChange);
    onChange();
    return () => document.removeEventListener("visibilitychange", onChange);
  }, []);
  return shown;
}

interface Item {
  id: string;
  level: NoticeLevel;
  title: string;
  explanation?: string;
  detail?: string | null;
  action?: LocalNotice["action"];
  onDismiss: () => void;
  toast: boolean;
}

/**
 * The floating list: the toasting notices, or every notice while the panel is
 * open; without the footer, the core's notices always.
 */
export function NoticesPanel() {
  const { t } = useTranslation();
  const { notices: store } = useMainStores();
  const { notices, local, toasts, panelOpen, footerShown } = useNotices((s) => s);
  const list = useRef<HTMLDivElement>(null);
  const [pointerInside, setPointerInside] = useState(false);

  const items: Item[] = [
    ...local
      .filter((n) => panelOpen || toasts.includes(n.id))
      .map((n) => ({
        id: n.id,
        level: n.level,
        title: n.title,
        detail: n.detail,
        action: n.action,
        onDismiss: () => store.getState().clearLocal(n.id),
        toast: toasts.includes(n.id),
      })),
    // Without the footer (the welcome and the other first-run screens)
    // nothing else shows the core's notices once their toast is gone, and a
    // toast can run out before a busy machine has painted the page: there
    // they stand until they are dismissed or the core clears them.
    ...notices
      .filter((n: Notice) => panelOpen || !footerShown || toasts.includes(n.source))
      .map((n: Notice) => {
        const texts = noticeTextsFor(n.code);
        return {
          id: n.source,
          level: n.level as NoticeLevel,
          title: texts ? t(texts.titleKey) : n.code,
          explanation: texts?.explanation?.(t, n.detail),
          detail: shownDetail(n.code, n.detail),
          onDismiss: () => void store.getState().dismiss(n),
          toast: toasts.includes(n.source),
        };
      }),
  ];

  // Toasts go after a quiet spell; every change of the toasts starts it again.
  // The spell counts only while the window is shown: a notice raised while
  // korva sits in the tray is still there when the window is next opened.
  const shown = useDocumentShown();
  useEffect(() => {
    if (!shown || panelOpen || pointerInside || toasts.length === 0) return;
    const timer = setTimeout(() => store.getState().hide(), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toasts, shown, panelOpen, pointerInside, store]);

  useEffect(() => {
    if (!panelOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.isComposing) store.getState().hide();
    };
    const onPress = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.("[data-notices]")) store.getState().hide();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress, true);
    };
  }, [panelOpen, store]);

  // The list can vanish under the pointer without a leave event.
  useEffect(() => {
    if (items.length === 0 && pointerInside) setPointerInside(false);
  }, [items.length, pointerInside]);

  const announced = items
    .filter((i) => i.toast)
    .map((i) => [i.title, i.explanation, i.detail].filter(Boolean).join(". "))
    .join(". ");

  return (
    <>
      <div role="status" aria-live="polite" aria-atomic="true" className="sr-only">
        {announced}
      </div>
      {items.length > 0 && (
        <div
          ref={list}
          data-notices=""
          data-placement={footerShown ? "footer" : "top"}
          onPointerEnter={() => setPointerInside(true)}
          onPointerLeave={() => setPointerInside(false)}
          className={cx(
            "fixed end-4 z-[1100] w-80 max-h-[60vh] overflow-y-auto rounded-lg border border-line bg-background shadow-lg divide-y divide-line",
            "motion-safe:animate-rise",
            footerShown ? "bottom-9" : "top-14",
          )}
        >
          {items.map((item) => (
            <NoticeItem
              key={item.id}
              level={item.level}
              title={item.title}
              explanation={item.explanation}
              detail={item.detail}
              action={item.action}
              onDismiss={item.onDismiss}
            />
          ))}
        </div>
      )}
    </>
  );
}

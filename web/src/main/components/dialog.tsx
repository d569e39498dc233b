// The modal dialog: keeps the focus inside while open and gives it back
// afterwards; the page behind neither scrolls nor takes presses.
import { useEffect, useId, useRef, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { cx } from "./controls";

const FOCUSABLE = 'a[href], button, textarea, input, select, [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) =>
      !(el as HTMLButtonElement).disabled &&
      el.getAttribute("tabindex") !== "-1" &&
      !el.closest('[aria-hidden="true"]') &&
      el.getClientRects().length > 0,
  );
}

export function Dialog({
  open,
  title,
  children,
  onOpenChange,
  description,
  footer,
  closeLabel = "Close",
  dismissible = true,
  closeOnBackdrop = true,
  showCloseButton = true,
  initialFocusRef,
  className,
  contentClassName,
  contentFades = true,
}: {
  open: boolean;
  title: string;
  children?: ReactNode;
  onOpenChange: (open: boolean) => void;
  description?: string;
  footer?: ReactNode;
  closeLabel?: string;
  dismissible?: boolean;
  closeOnBackdrop?: boolean;
  showCloseButton?: boolean;
  initialFocusRef?: RefObject<HTMLElement | null>;
  className?: string;
  contentClassName?: string;
  contentFades?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descriptionId = useId();
  const latest = useRef({ onOpenChange, dismissible });
  latest.current = { onOpenChange, dismissible };

  useEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const frame = requestAnimationFrame(() => (initialFocusRef?.current ?? box.current)?.focus());
    return () => {
      cancelAnimationFrame(frame);
      document.body.style.overflow = overflow;
      before?.focus?.();
    };
  }, [open, initialFocusRef]);

  if (!open) return null;

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape" && !e.nativeEvent.isComposing) {
      e.stopPropagation();
      if (latest.current.dismissible) latest.current.onOpenChange(false);
      return;
    }
    if (e.key !== "Tab" || !box.current) return;
    const items = focusables(box.current);
    e.preventDefault();
    if (items.length === 0) {
      box.current.focus();
      return;
    }
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === -1 || at === items.length - 1 ? 0 : at + 1;
    items[next].focus();
  };

  return createPortal(
    <div className="fixed inset-0 z-[900] flex items-center justify-center p-4" onKeyDown={onKeyDown}>
      <div
        data-dialog-backdrop=""
        className="absolute inset-0 bg-black/50"
        onMouseDown={() => {
          if (dismissible && closeOnBackdrop) onOpenChange(false);
        }}
      />
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
        className={cx(
          "relative flex flex-col w-full max-w-lg max-h-[calc(100vh-2rem)] rounded-xl bg-background border border-line shadow-xl outline-none",
          className,
        )}
      >
        <header className="flex items-start justify-between gap-3 px-5 pt-4 pb-2">
          <div>
            <h2 id={titleId} className="text-base font-semibold">
              {title}
            </h2>
            {description && (
              <p id={descriptionId} className="text-sm text-ink-2 mt-1">
                {description}
              </p>
            )}
          </div>
          {dismissible && showCloseButton && (
            <button type="button" aria-label={closeLabel} onClick={() => onOpenChange(false)} className="p-1 rounded-md hover:bg-wash">
              <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" focusable="false">
                <path d="M3 3 L11 11 M11 3 L3 11" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
              </svg>
            </button>
          )}
        </header>
        <div
          className={cx("flex-1 overflow-y-auto px-5 py-2", contentClassName)}
          style={
            contentFades
              ? {
                  maskImage: "linear-gradient(to bottom, transparent 0, black 10px, black calc(100% - 20px), transparent 100%)",
                }
              : undefined
          }
        >
          {children}
        </div>
        {footer && <footer className="flex justify-end gap-2 px-5 pb-4 pt-2">{footer}</footer>}
      </div>
    </div>,
    document.body,
  );
}

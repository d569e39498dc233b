// A tooltip that waits for the pointer to rest, but shows at once while the
// person is moving from one tooltip to the next.
import {
  cloneElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ReactElement,
  type ReactNode,
  type SyntheticEvent,
} from "react";
import { createPortal } from "react-dom";
import { cx } from "./controls";

export const TOOLTIP_DELAY_MS = 380;
/** A tooltip hidden this recently makes the next one show without delay. */
export const TOOLTIP_WARM_MS = 600;
const EDGE = 8;
const GAP = 8;

// Shared by every tooltip of the page: when the last one was hidden.
let lastHiddenAt = -Infinity;

type Placement = "above" | "below";
interface Position {
  left: number;
  top: number;
  side: Placement;
  arrow: number;
}

function place(trigger: DOMRect, tip: DOMRect, asked: Placement): Position {
  const fitsAbove = trigger.top - GAP - tip.height >= EDGE;
  const fitsBelow = trigger.bottom + GAP + tip.height <= window.innerHeight - EDGE;
  const side: Placement = asked === "below" && fitsBelow ? "below" : fitsAbove && asked !== "below" ? "above" : "below";
  const centre = trigger.left + trigger.width / 2;
  const left = Math.min(Math.max(centre - tip.width / 2, EDGE), Math.max(EDGE, window.innerWidth - EDGE - tip.width));
  const top = side === "above" ? trigger.top - GAP - tip.height : trigger.bottom + GAP;
  const arrow = Math.min(Math.max(centre - left, 12), Math.max(12, tip.width - 12));
  return { left, top, side, arrow };
}

type TriggerProps = {
  onPointerEnter?: (e: SyntheticEvent) => void;
  onPointerLeave?: (e: SyntheticEvent) => void;
  onPointerDown?: (e: SyntheticEvent) => void;
  onFocus?: (e: SyntheticEvent) => void;
  onBlur?: (e: SyntheticEvent) => void;
  "aria-describedby"?: string;
};

export function Tooltip({
  title,
  text,
  children,
  placement = "above",
  showOnPress = false,
  className,
}: {
  title?: string;
  text: ReactNode;
  children: ReactElement<TriggerProps>;
  placement?: Placement;
  showOnPress?: boolean;
  className?: string;
}) {
  const id = useId();
  const [open, setOpenState] = useState(false);
  // Read synchronously: the next trigger may be entered before a re-render.
  const openNow = useRef(false);
  const setOpen = (value: boolean) => {
    openNow.current = value;
    setOpenState(value);
  };
  const [position, setPosition] = useState<Position | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const trigger = useRef<Element | null>(null);
  const tip = useRef<HTMLDivElement | null>(null);

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const show = useCallback(() => {
    cancel();
    setOpen(true);
  }, []);
  const hide = useCallback(() => {
    cancel();
    if (openNow.current) lastHiddenAt = Date.now();
    setOpen(false);
    setPosition(null);
  }, []);

  useEffect(() => cancel, []);

  // A window that is hidden or loses the focus stops painting the page, so
  // a tooltip showing (or about to) would come back half faded in over
  // whatever the pointer is on by then: it goes with the window instead.
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === "hidden") hide();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("blur", hide);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("blur", hide);
    };
  }, [hide]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.isComposing) return;
      e.preventDefault();
      e.stopPropagation();
      hide();
    };
    window.addEventListener("scroll", hide, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("scroll", hide, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open, hide]);

  useLayoutEffect(() => {
    if (!open || !trigger.current || !tip.current) return;
    setPosition(place(trigger.current.getBoundingClientRect(), tip.current.getBoundingClientRect(), placement));
  }, [open, placement, title, text]);

  const own = children.props;
  const child = cloneElement(children, {
    ref: (node: Element | null) => {
      trigger.current = node;
    },
    onPointerEnter: (e: SyntheticEvent) => {
      own.onPointerEnter?.(e);
      if ((e.nativeEvent as PointerEvent).pointerType === "touch") return;
      if (Date.now() - lastHiddenAt < TOOLTIP_WARM_MS) show();
      else {
        cancel();
        timer.current = setTimeout(show, TOOLTIP_DELAY_MS);
      }
    },
    onPointerLeave: (e: SyntheticEvent) => {
      own.onPointerLeave?.(e);
      hide();
    },
    onPointerDown: (e: SyntheticEvent) => {
      own.onPointerDown?.(e);
      if (showOnPress) show();
      else hide();
    },
    onFocus: (e: SyntheticEvent) => {
      own.onFocus?.(e);
      if ((e.target as Element).matches?.(":focus-visible")) show();
    },
    onBlur: (e: SyntheticEvent) => {
      own.onBlur?.(e);
      hide();
    },
    "aria-describedby": open ? id : own["aria-describedby"],
  } as TriggerProps);

  return (
    <>
      {child}
      {open &&
        createPortal(
          <div
            ref={tip}
            id={id}
            role="tooltip"
            data-side={position?.side}
            className={cx(
              "fixed z-[1000] max-w-[248px] rounded-md bg-plum text-background text-xs px-2.5 py-1.5 pointer-events-none shadow-md",
              "motion-safe:animate-drop",
              className,
            )}
            style={position ? { left: position.left, top: position.top } : { left: 0, top: 0, visibility: "hidden" }}
          >
            {title && <div className="font-bold">{title}</div>}
            <div className={title ? "opacity-75" : undefined}>{text}</div>
            {position && (
              <span
                aria-hidden="true"
                className={cx("absolute w-2 h-2 bg-plum rotate-45", position.side === "above" ? "-bottom-1" : "-top-1")}
                style={{ left: position.arrow - 4 }}
              />
            )}
          </div>,
          document.body,
        )}
    </>
  );
}

export function InfoTip({ title, text, placement }: { title?: string; text: string; placement?: Placement }) {
  return (
    <Tooltip title={title} text={text} placement={placement} showOnPress>
      <button type="button" aria-label="More information" className="inline-flex w-[16px] h-[16px] text-ink-3 hover:text-text">
        <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">
          <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
          <path d="M8 7.2v4M8 4.8v.1" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </svg>
      </button>
    </Tooltip>
  );
}

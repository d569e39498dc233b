// Pieces of the drawn desktop that the demo and the try step share.
import { TrayGlyph } from "../../components";
import type { OsType } from "./os";

export type TrayState = "idle" | "recording" | "transcribing";

function StartMark({ os }: { os: OsType }) {
  if (os === "linux")
    return (
      <svg className="desktop-tux" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
        <path d="M12 2c-2.6 0-4 2.2-4 5 0 1.6.3 2.6-1 4.4-1.5 2-2.8 4.4-2.8 6.6 0 1.3.8 2 2 2.3 1.4.4 3 .9 4.2 1.6.9.5 2.3.5 3.2 0 1.2-.7 2.8-1.2 4.2-1.6 1.2-.3 2-1 2-2.3 0-2.2-1.3-4.6-2.8-6.6-1.3-1.8-1-2.8-1-4.4 0-2.8-1.4-5-4-5z" />
      </svg>
    );
  return (
    <span className="desktop-start" aria-hidden="true">
      <span />
      <span />
      <span />
      <span />
    </span>
  );
}

/** The task bar along the bottom of a drawn Windows or Linux screen. */
export function TaskBar({ os, tray, trayRef, caught }: { os: OsType; tray: TrayState; trayRef?: React.Ref<HTMLSpanElement>; caught?: number }) {
  return (
    <div className="desktop-bar is-task" aria-hidden="true">
      <span />
      <span className="desktop-task-group">
        <StartMark os={os} />
        <b />
        <b />
        <b />
      </span>
      <span className="desktop-task-group">
        <span ref={trayRef} className="desktop-tray" key={caught ?? 0} data-caught={caught ? "" : undefined}>
          <TrayGlyph state={tray} size={14} />
        </span>
        <span>9:41</span>
      </span>
    </div>
  );
}

/** The menu bar along the top of a drawn macOS screen. */
export function MenuBar({ tray, trayRef, caught }: { tray: TrayState; trayRef?: React.Ref<HTMLSpanElement>; caught?: number }) {
  return (
    <div className="desktop-bar is-menu" aria-hidden="true">
      <span className="desktop-apple" />
      <i />
      <i />
      <i />
      <span className="ms-auto" />
      <span ref={trayRef} className="desktop-tray" key={caught ?? 0} data-caught={caught ? "" : undefined}>
        <TrayGlyph state={tray} size={14} />
      </span>
      <span>9:41</span>
    </div>
  );
}

/** A mouse pointer arrow. */
export function PointerArrow() {
  return (
    <svg width="14" height="20" viewBox="0 0 14 20" aria-hidden="true" focusable="false">
      <path d="M1 1 L1 16 L4.8 12.4 L7.4 18.6 L10 17.5 L7.5 11.5 L12.6 11.5 Z" fill="white" stroke="black" strokeWidth="1.2" strokeLinejoin="round" />
    </svg>
  );
}

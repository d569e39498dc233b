// The main window's notices: the core's active notices (mirrored through
// "notices-changed") and the page's own, which of them toast, and whether the
// panel is open. Closing, time-outs and replacement all go through here so
// that the footer count, the toasts and the panel agree.
import { createStore, type StoreApi } from "zustand/vanilla";
import { immer } from "zustand/middleware/immer";
import { commands, events, type Notice } from "../../bindings";

export type NoticeLevel = "error" | "warning";

export interface NoticeAction {
  label: string;
  onClick: () => void;
}

export interface LocalNotice {
  id: string;
  level: NoticeLevel;
  title: string;
  detail?: string;
  action?: NoticeAction;
  /** Raised with a key: stays counted until closed or replaced. */
  kept: boolean;
}

export interface NotifyOptions {
  title: string;
  detail?: string;
  level?: NoticeLevel;
  action?: NoticeAction;
  key?: string;
}

export interface NoticesState {
  notices: Notice[];
  local: LocalNotice[];
  toasts: string[];
  panelOpen: boolean;
  footerShown: boolean;
  initialized: boolean;
  initialize: () => Promise<void>;
  notify: (options: NotifyOptions) => void;
  openPanel: () => void;
  hide: () => void;
  dismiss: (notice: Notice) => Promise<void>;
  clearLocal: (id: string) => void;
  setFooterShown: (shown: boolean) => void;
}

export type NoticesStore = StoreApi<NoticesState>;

/** Toasts only of notices that still exist; an open panel only while something is left to show. */
function restoreInvariant(state: NoticesState): void {
  const alive = new Set([...state.local.map((n) => n.id), ...state.notices.map((n) => n.source)]);
  state.toasts = state.toasts.filter((id) => alive.has(id));
  if (alive.size === 0) state.panelOpen = false;
}

export function createNoticesStore(): NoticesStore {
  return createStore<NoticesState>()(
    immer((set, get) => ({
      notices: [],
      local: [],
      toasts: [],
      panelOpen: false,
      footerShown: false,
      initialized: false,

      async initialize() {
        if (get().initialized) return;
        set((s) => {
          s.initialized = true;
        });
        let eventSeen = false;
        await events.noticesChanged.listen(({ notices, raised }) => {
          eventSeen = true;
          set((s) => {
            s.notices = notices;
            if (raised && !s.panelOpen && !s.toasts.includes(raised.source)) s.toasts.push(raised.source);
            restoreInvariant(s);
          });
        });
        try {
          const notices = await commands.getActiveNotices();
          // An event since the subscription is newer than this read.
          if (!eventSeen)
            set((s) => {
              s.notices = notices;
              // Raised before this page could hear of them, so nobody has
              // seen them yet: they pop up as if raised now.
              if (!s.panelOpen)
                for (const n of notices) if (!s.toasts.includes(n.source)) s.toasts.push(n.source);
              restoreInvariant(s);
            });
        } catch (e) {
          console.warn("Failed to load notices:", e);
        }
      },

      notify({ title, detail, level = "error", action, key }) {
        const id = key ?? title + "|" + (detail ?? "");
        set((s) => {
          s.local = s.local.filter((n) => n.id !== id);
          s.local.unshift({ id, level, title, detail, action, kept: key !== undefined });
          if (!s.panelOpen) {
            // A repeat moves to the end so the toast list changes and its timer restarts.
            s.toasts = s.toasts.filter((t) => t !== id);
            s.toasts.push(id);
          }
        });
      },

      openPanel() {
        set((s) => {
          s.panelOpen = true;
          s.toasts = [];
          restoreInvariant(s);
        });
      },

      hide() {
        set((s) => {
          s.panelOpen = false;
          s.toasts = [];
          s.local = s.local.filter((n) => n.kept);
        });
      },

      async dismiss(notice) {
        try {
          await commands.dismissNotice(notice.source, notice.code);
        } catch (e) {
          console.warn("Failed to dismiss notice:", e);
        }
      },

      clearLocal(id) {
        set((s) => {
          s.local = s.local.filter((n) => n.id !== id);
          restoreInvariant(s);
        });
      },

      setFooterShown(shown) {
        set((s) => {
          s.footerShown = shown;
        });
      },
    })),
  );
}

/** The footer count: core notices and kept page notices, split by level. */
export function countNotices(state: Pick<NoticesState, "notices" | "local">): { errors: number; warnings: number } {
  const levels = [...state.notices.map((n) => n.level), ...state.local.filter((n) => n.kept).map((n) => n.level)];
  return {
    errors: levels.filter((l) => l === "error").length,
    warnings: levels.filter((l) => l === "warning").length,
  };
}

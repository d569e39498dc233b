// The injected host object of a page in a browser test, the same contract as
// the one the GTK window layer injects (src/webui/README.md): a frozen
// `window.__KORVA_HOST__` with the window's label, the OS, the asset base, the
// system's languages, `invoke` and `listen`, defined before any page script.
// Calls go to Node through one exposed function; the label is the fixture's,
// never one a message carries. Events come in through `__KORVA_BRIDGE__.event`.
import type { Page } from "@playwright/test";

export type HostData = {
  label: string;
  os: { platform: string; type: string; arch: string };
  assetBase: string;
};

/** What the Node side answers a call with, as the window layer would. */
export type HostAnswer = { ok: true; value: unknown } | { ok: false; error: unknown };

/** Handles one call of the page: command and arguments as the page sent them. */
export type CallHandler = (command: string, args: unknown) => Promise<HostAnswer>;

export const LINUX_OS = { platform: "linux", type: "Linux", arch: "x86_64" };

const CALL_FUNCTION = "__korvaTestCall";

// Runs in the page, before its scripts. Kept free of outside names: Playwright
// sends its source text.
function defineHost(init: { data: HostData; call: string }): void {
  const w = window as unknown as Record<string, unknown>;
  const host: Record<string, unknown> = { ...init.data };
  host.systemLanguages = w.__KORVA_SYSTEM_LANGUAGES__ === undefined ? null : w.__KORVA_SYSTEM_LANGUAGES__;
  let handler: ((e: unknown) => void) | null = null;
  const early: unknown[] = [];
  const bridge = Object.freeze({
    event(e: unknown) {
      if (handler) handler(e);
      else early.push(e);
    },
  });
  Object.defineProperty(window, "__KORVA_BRIDGE__", { value: bridge, writable: false, configurable: false });
  const send = w[init.call] as (message: string) => Promise<string>;
  host.invoke = (cmd: string, args?: unknown) =>
    send(JSON.stringify({ cmd, args: args === undefined || args === null ? {} : args })).then((text) => {
      const answer = JSON.parse(text) as { ok: boolean; value?: unknown; error?: unknown };
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  host.listen = (h: (e: unknown) => void) => {
    handler = h;
    while (early.length) h(early.shift());
  };
  Object.defineProperty(window, "__KORVA_HOST__", { value: Object.freeze(host), writable: false, configurable: false });
}

/**
 * Gives `page` its host object for the window `data.label`: every call is
 * handed to `onCall`. Scripts the window layer runs before the page's own
 * (`pageScripts`) come first, as in the application.
 */
export async function installHost(page: Page, data: HostData, onCall: CallHandler, pageScripts: string[] = []) {
  await page.exposeFunction(CALL_FUNCTION, async (message: string) => {
    let parsed: { cmd: string; args: unknown };
    try {
      parsed = JSON.parse(message);
    } catch {
      return JSON.stringify({ ok: false, error: "malformed call" });
    }
    const answer = await onCall(parsed.cmd, parsed.args);
    return JSON.stringify(answer);
  });
  for (const script of pageScripts) await page.addInitScript({ content: script });
  await page.addInitScript(defineHost, { data, call: CALL_FUNCTION });
}

/** Hands an event to the page's host object, as the window layer does. */
export async function deliverEvent(page: Page, event: string, payload: unknown): Promise<void> {
  if (page.isClosed()) return;
  await page
    .evaluate(
      (e) => (window as unknown as { __KORVA_BRIDGE__?: { event(e: unknown): void } }).__KORVA_BRIDGE__?.event(e),
      { event, payload },
    )
    .catch(() => {
      // The page is navigating: the event is lost, as in a window that reloads.
    });
}

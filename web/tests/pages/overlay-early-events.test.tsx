// @vitest-environment happy-dom
// The recording overlay over the real event module and a host object that
// keeps early events as the window layer does: a take that starts while the
// page is still loading, or while the core is still taking its listeners,
// shows its card all the same.
import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { OverlayDeps } from "../../src/overlay/OverlayPage";
import { TestHost, answering } from "../support/fake-host";
import { render, type Rendered } from "./render";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
});
// A fresh event module for each case: it takes the host's events once.
beforeEach(() => vi.resetModules());

async function mountOverlay() {
  const { listen } = await import("../../src/shell/host");
  const { OverlayPage } = await import("../../src/overlay/OverlayPage");
  const deps: OverlayDeps = {
    listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
    getAppSettings: async () => ({ status: "ok", data: { overlay_position: "bottom" } }),
    cancelOperation: async () => null,
    dismissOverlayNotice: async () => null,
    syncLanguage: async () => undefined,
    applyTheme: () => undefined,
    useTexts: () => ({
      t: (key) => key,
      notice: (code) => ({ title: `title of ${code}`, explanation: null }),
      direction: "ltr",
    }),
    NoticeIcon: () => null,
  };
  page = await render(<OverlayPage deps={deps} />);
  return page.container;
}

// Lets the page's promises run, with what the host hands it meanwhile.
const settle = (deliver: () => void = () => undefined) =>
  act(async () => {
    deliver();
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const NOTICE = { code: "MicrophoneSilent", level: "warning", source: "dictation", detail: null };

test.each([
  ["before the page listened", "early"],
  ["while the core still takes the page's listeners", "while announcing"],
])("events sent %s reach the card", async (_when, moment) => {
  const host = new TestHost("recording_overlay").install();
  // The core answers no listen until the test lets it.
  const held: (() => void)[] = [];
  const answer = answering({});
  host.answer = (command, args) =>
    command === "plugin:event|listen"
      ? new Promise((resolve) => held.push(() => resolve(answer(command, args))))
      : answer(command, args);
  const send = () => {
    host.deliver("overlay-notice", NOTICE);
    host.deliver("show-overlay", "notice");
  };

  if (moment === "early") send();
  const container = await mountOverlay();
  await settle(moment === "early" ? undefined : send);
  expect(container.querySelector(".scard")?.className).toBe("scard compact cnotice level-warning");
  expect(container.querySelector(".nlabel")?.textContent).toBe("title of MicrophoneSilent");

  // Once the core has them all, a hide reaches the page too.
  for (const release of held.splice(0)) release();
  await settle(() => {
    host.deliver("hide-overlay", null);
    host.deliver("show-overlay", "recording");
  });
  expect(container.querySelector(".scard")?.className).toContain("compact");
  expect(container.querySelector(".cnotice")).toBeNull();
});

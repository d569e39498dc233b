// The test gallery page (e2e/probe/gallery.tsx) over the fake core, with the
// page's clock under the test's hand.
import type { Page } from "@playwright/test";
import type { FakeCore } from "./fake-core";
import { ORIGIN, PROBE_PATH, expect, stopClockBeforeLoad } from "./host";

export const GALLERY = ORIGIN + PROBE_PATH + "gallery.html";

/** Opens the gallery with `query` and `settings` over the defaults; afterwards only `page.clock.runFor` moves its time. */
export async function openGallery(page: Page, core: FakeCore, query = "", settings: Record<string, unknown> = {}) {
  core.answer("get_app_settings", {
    app_language: "en",
    theme: "system",
    selected_microphone: null,
    update_checks_enabled: false,
    audio_feedback_volume: 0.5,
    ...settings,
  });
  core.answer("get_default_settings", { selected_microphone: null, audio_feedback_volume: 1 });
  core.answer("is_update_checks_locked", false);
  core.answer("check_custom_sounds", { start: false, stop: false });
  core.answer("get_active_notices", []);
  core.answer("get_available_microphones", [
    { index: "default", name: "default", is_default: true },
    { index: "3", name: "USB Mic", is_default: false },
  ]);
  core.answer("get_secure_input_status", {
    enabled: false,
    sustained: false,
    culprit_pid: null,
    culprit_name: null,
    fallback_active: false,
    covered_bindings: [],
    degraded_bindings: [],
    uncovered_bindings: [],
    recorder_blocked: false,
  });
  await core.attach(page, { label: "main" });
  await stopClockBeforeLoad(page);
  await page.goto(GALLERY + query, { waitUntil: "networkidle" });
  await expect(page.getByRole("switch", { name: "Check for updates" })).toBeEnabled();
  await page.clock.runFor(1000);
}

// The demo, try and done steps inside the guided flow, as the debug page
// previews it (the onboarding test page e2e/probe/onboard.tsx, fake core on
// Windows): the way from the demo through the try step to the done stage and
// back, and a picture of each of the six steps.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { ORIGIN, PROBE_PATH, expect, test } from "./support/host";

const PAGE = ORIGIN + PROBE_PATH + "onboard.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");
const WINDOWS_OS = { platform: "windows", type: "Windows_NT", arch: "x86_64" };

const attached = new WeakSet<Page>();

async function preview(page: Page, core: FakeCore, step: string) {
  core.answer("get_app_settings", {
    app_language: "en",
    theme: "light",
    spoken_languages: [],
    bindings: {
      transcribe: { id: "transcribe", name: "Transcribe", description: "", default_binding: "ctrl+space", current_binding: "ctrl+space" },
    },
  });
  core.answer("get_available_models", []);
  core.answer("get_current_model", "");
  core.answer("get_active_notices", []);
  core.answer("get_available_accelerators", { transcribe: ["cpu"], gpu_devices: [] });
  core.answer("get_available_microphones", []);
  core.answer("get_available_output_devices", []);
  await page.setViewportSize({ width: 720, height: 600 });
  if (!attached.has(page)) {
    await core.attach(page, { label: "main", os: WINDOWS_OS, systemLanguages: { languages: ["en", "fr"], chinese_script: null } });
    attached.add(page);
  }
  await page.goto(PAGE + "?screen=preview&step=" + step, { waitUntil: "networkidle" });
}

const onStep = (page: Page, step: string) => expect(page.locator(`[data-onboarding-step="${step}"]`)).toHaveCount(1);

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("demo, try and done in the flow: forward with Skip, back from done and from try, Done ends the preview", async ({ page, fakeCore }) => {
  await preview(page, fakeCore, "demo");
  await onStep(page, "demo");
  await expect(page.getByRole("img", { name: "Step 4 of 6" })).toBeVisible();
  await page.getByRole("button", { name: "Try it yourself" }).click();
  await onStep(page, "try");
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Give it a try!");

  await page.getByRole("button", { name: "Skip" }).click();
  // The step moves to done while the same screen finishes its high five.
  await onStep(page, "done");
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "set");
  await expect(page.getByRole("img", { name: "Step 6 of 6" })).toBeVisible();
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("You're all set");

  await page.getByRole("button", { name: "Back" }).click();
  await onStep(page, "try");
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "try");
  await page.getByRole("button", { name: "Back" }).click();
  await onStep(page, "demo");

  await page.getByRole("button", { name: "Try it yourself" }).click();
  await page.getByRole("button", { name: "Skip" }).click();
  await page.getByRole("button", { name: "Done" }).click();
  await expect(page.locator("[data-ended=complete]")).toHaveCount(1);
  expect(fakeCore.callsOf("complete_onboarding")).toEqual([]);
});

test("editing the languages from the done stage returns to it", async ({ page, fakeCore }) => {
  await preview(page, fakeCore, "done");
  await onStep(page, "done");
  await page.getByRole("button", { name: /^Change languages, / }).click();
  await onStep(page, "welcome");
  await page.getByRole("button", { name: "Continue" }).click();
  await onStep(page, "done");
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "set");
});

test("pictures of the six preview steps", async ({ page, fakeCore }) => {
  for (const step of ["welcome", "permissions", "model", "demo", "try", "done"]) {
    await preview(page, fakeCore, step);
    await onStep(page, step);
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, `preview-${step}.png`), animations: "disabled" });
  }
});

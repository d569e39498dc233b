// The onboarding's demo, try and done steps on the test page
// e2e/probe/tryflow.tsx: the coach scripted through the fake core's
// recording and completion events with the page's clock under the test's
// hand, the high five into the done stage, reduced motion, screenshots; and
// once a real dictation on korva-ipc.
import { rmSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { KorvaIpc, ORIGIN, PROBE_PATH, dataFolderWithScriptModel, expect, required, test } from "./support/host";
import { RealCore } from "./support/real-core";

const PAGE = ORIGIN + PROBE_PATH + "tryflow.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");
const HOLD_THRESHOLD = 300;

const attached = new WeakSet<Page>();
let pausedAt = Date.now() + 60_000;

async function open(page: Page, core: FakeCore, query: string, settings: Record<string, unknown> = {}) {
  core.answer("get_app_settings", {
    app_language: "en",
    theme: "system",
    selected_microphone: null,
    hold_threshold_ms: HOLD_THRESHOLD,
    bindings: {
      transcribe: { id: "transcribe", name: "Transcribe", description: "", default_binding: "ctrl+space", current_binding: "ctrl+space" },
    },
    ...settings,
  });
  core.answer("get_default_settings", {});
  core.answer("is_update_checks_locked", false);
  core.answer("check_custom_sounds", { start: false, stop: false });
  core.answer("get_available_microphones", [
    { index: "default", name: "default", is_default: true },
    { index: "3", name: "USB Mic", is_default: false },
  ]);
  core.answer("get_available_output_devices", []);
  if (!attached.has(page)) {
    await core.attach(page, { label: "main" });
    await page.clock.install();
    attached.add(page);
  }
  // The page's time moves only with runFor, from before the page starts.
  pausedAt += 3_600_000;
  await page.clock.pauseAt(pausedAt);
  await page.goto(PAGE + query, { waitUntil: "networkidle" });
  await settle(page);
  await page.clock.runFor(1);
}

// Lets the page's pending tasks run (React runs a commit's effects in a task
// of its own, where the demo starts its timers) before the test moves the
// clock: on a busy machine they came after the first runFor, and the demo's
// steps then fell a millisecond later than the test's.
const settle = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      }),
  );

const coach = (page: Page) => page.locator(".try-bubble");
/** What the coach says, with keycaps read as their names ("Ctrl + Space"). */
const said = (page: Page) =>
  coach(page).evaluate((bubble) => {
    const copy = bubble.cloneNode(true) as HTMLElement;
    for (const caps of copy.querySelectorAll("[data-keycaps]")) caps.replaceWith(caps.getAttribute("aria-label") ?? "");
    return copy.textContent ?? "";
  });
const expectSaid = (page: Page, text: string) => expect.poll(() => said(page)).toBe(text);
const phase = (core: FakeCore, value: string) => core.emit("recording-state-event", { phase: value });
const complete = (core: FakeCore, outcome: string, audio = 2, wait = 0.4) =>
  core.emit("transcription-complete-event", { outcome, audio_seconds: audio, wait_seconds: wait });
const flowStep = (page: Page) => page.evaluate(() => (window as unknown as { __tryflow: { flow: { getState(): { step: string } } } }).__tryflow.flow.getState().step);

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("a hold past the threshold and 150 ms asks to let go; a quick tap that locks asks to tap again", async ({ page, fakeCore }) => {
  await open(page, fakeCore, "?step=try");
  await expect(page.getByRole("textbox", { name: "Note" })).toBeFocused();
  await expectSaid(page, "Hold Ctrl + Space and talk.");

  await phase(fakeCore, "started");
  await page.clock.runFor(HOLD_THRESHOLD + 140);
  await expectSaid(page, "Hold Ctrl + Space and talk.");
  await page.clock.runFor(20);
  await expectSaid(page, "Let go of Ctrl + Space when you're done.");
  // While the keys are down they show pressed, not as a button.
  await expect(coach(page).locator("[data-keycaps=pressed]")).toHaveCount(1);
  await expect(page.getByRole("button", { name: /Change your shortcut/ })).toHaveCount(0);
  await phase(fakeCore, "cancelled");
  await expectSaid(page, "Hold Ctrl + Space and talk.");

  await phase(fakeCore, "started");
  await page.clock.runFor(100);
  await phase(fakeCore, "locked");
  await expectSaid(page, "Tap Ctrl + Space again when you're done.");
});

test("a result 100 ms after the watch prompt shows 400 ms later; the first lesson passed gets a high five", async ({ page, fakeCore }) => {
  await open(page, fakeCore, "?step=try");
  await phase(fakeCore, "started");
  await page.clock.runFor(600);
  await phase(fakeCore, "stopped");
  await expect(coach(page).locator(".try-say")).toHaveAttribute("data-dim");
  await page.clock.runFor(400);
  await expect(coach(page)).toHaveText("Watch the note.");
  await page.clock.runFor(100);
  await complete(fakeCore, "typed");
  await page.clock.runFor(390);
  await expect(coach(page)).toHaveText("Watch the note.");
  await page.clock.runFor(10);
  await expect(coach(page)).toHaveText("High five! That's holding.Next, the hands-free way.");
  await page.clock.runFor(2000);
  await expectSaid(page, "Now tap Ctrl + Space once, then talk.");
  await expect(page.getByRole("button", { name: "Finish" })).toBeVisible();
});

test("text typed with the focus elsewhere: nothing landed, until the note has the focus again", async ({ page, fakeCore }) => {
  await open(page, fakeCore, "?step=try");
  await page.getByRole("button", { name: "Back" }).focus();
  await phase(fakeCore, "started");
  await phase(fakeCore, "locked");
  await phase(fakeCore, "stopped");
  await complete(fakeCore, "typed");
  await expect(coach(page)).toHaveText("Hmm, nothing landed.Click into the note first, then try again.");
  await expect(coach(page)).toHaveAttribute("data-shape", "problem");
  const passed = await page.evaluate(() => (window as unknown as { __tryflow: { progress: { getState(): { lessons: unknown } } } }).__tryflow.progress.getState().lessons);
  expect(passed).toEqual({ hold: false, tap: false });
  await page.locator(".try-notes").click({ position: { x: 30, y: 10 } });
  await expect(page.getByRole("textbox", { name: "Note" })).toBeFocused();
  await expectSaid(page, "Hold Ctrl + Space and talk.");
});

test("an empty dictation says so for 5 s; a silent one offers the microphones", async ({ page, fakeCore }) => {
  await open(page, fakeCore, "?step=try");
  await phase(fakeCore, "started");
  await phase(fakeCore, "stopped");
  await complete(fakeCore, "empty");
  await expect(coach(page)).toHaveText("I didn't catch any words.Try again, and say a whole sentence.");
  await page.clock.runFor(4990);
  await expect(coach(page)).toContainText("I didn't catch any words.");
  await page.clock.runFor(10);
  await expectSaid(page, "Hold Ctrl + Space and talk.");

  const before = fakeCore.callsOf("get_available_microphones").length;
  await complete(fakeCore, "silent");
  await expect(coach(page)).toContainText("No sound came from this microphone. Try another:");
  await expect.poll(() => fakeCore.callsOf("get_available_microphones").length).toBe(before + 1);
  fakeCore.answer("set_selected_microphone", null);
  await coach(page).getByRole("button", { name: /Default/ }).click();
  await coach(page).getByRole("option", { name: "USB Mic" }).click();
  await expect(page.getByRole("textbox", { name: "Note" })).toBeFocused();
  await expectSaid(page, "Hold Ctrl + Space and talk.");
});

test("the second lesson passed winds the mascot up and flies it into the tray: the done stage", async ({ page, fakeCore }) => {
  await open(page, fakeCore, "?step=try&passed=hold&languages=fr,de");
  await phase(fakeCore, "started");
  await phase(fakeCore, "locked");
  await phase(fakeCore, "stopped");
  await complete(fakeCore, "typed", 6, 2);
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "windup");
  await expect(coach(page)).toHaveText("You got it! Give me five");
  await expect(page.locator(".try-glove")).toHaveAttribute("data-mood", "windup");
  // No Back and no primary action while the high five runs.
  await expect(page.getByRole("button", { name: "Back" })).toHaveCount(0);
  await page.clock.runFor(950);
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "five");
  await page.clock.runFor(260);
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "fly");
  await expect.poll(() => flowStep(page)).toBe("done");
  await page.clock.runFor(560);
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "set");
  await expect(page.locator(".desktop-tray[data-caught]")).toHaveCount(1);
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("You're all set");
  await expect(page.getByText("You can change these later in Settings")).toBeVisible();

  // The slow line: 6 s of audio after 2 s of waiting.
  await expect(page.locator(".try-after")).toContainText("took 2.0s on this computer. Try a faster model");
  await expect(page.getByRole("button", { name: "Change languages, French and German" })).toBeVisible();
  await expect(page.getByRole("switch", { name: "Start korva when I log in" })).toBeChecked();
  await page.locator(".try-panel-row.is-switch").click();
  await expect(page.getByRole("switch", { name: "Start korva when I log in" })).not.toBeChecked();
  const atLogin = await page.evaluate(() => (window as unknown as { __tryflow: { progress: { getState(): { atLogin: boolean } } } }).__tryflow.progress.getState().atLogin);
  expect(atLogin).toBe(false);

  // Back in the done stage returns to the try stage and the try step.
  await page.getByRole("button", { name: "Back" }).click();
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "try");
  await expect.poll(() => flowStep(page)).toBe("try");
});

test("Skip with no lesson passed goes to the done stage; Done ends the flow", async ({ page, fakeCore }) => {
  await open(page, fakeCore, "?step=try");
  await page.getByRole("button", { name: "Skip" }).click();
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "five");
  await page.clock.runFor(220);
  await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "fly");
  await page.clock.runFor(560);
  await page.getByRole("button", { name: "Done" }).click();
  await expect(page.locator("[data-finished]")).toHaveCount(1);
});

test("the demo runs hold then tap, landing the person's own sentences", async ({ page, fakeCore }) => {
  await open(page, fakeCore, "?step=demo&languages=fr");
  await expect(page.getByRole("img", { name: /A laptop/ })).toBeVisible();
  await expect(page.locator(".demo-app-body")).toHaveAttribute("data-mode", "hold");
  await page.clock.runFor(2400);
  await expect(page.locator(".demo-pill")).toHaveAttribute("data-state", "rec");
  await expect(page.locator(".demo-keys [data-keycaps]")).toHaveAttribute("data-keycaps", "pressed");
  await page.clock.runFor(2000);
  await expect(page.locator(".demo-pill")).toHaveAttribute("data-state", "work");
  await page.clock.runFor(800);
  await expect(page.locator(".demo-field")).toHaveText("Est-ce qu'on peut décaler la revue de design de demain à quinze heures ?");
  await expect(page.locator(".demo-field [lang=fr]")).toHaveClass("demo-landed");
  await page.clock.runFor(2000);
  await expect(page.locator(".demo-app-body")).toHaveAttribute("data-mode", "tap");
  await page.clock.runFor(6180);
  await expect(page.locator(".demo-field")).toHaveText("J'aimerais un peu plus de temps pour finir les maquettes.");

  await page.getByRole("button", { name: "Try it yourself" }).click();
  await expect.poll(() => flowStep(page)).toBe("try");
});

test("the demo's shortcut button captures keys without storing them, then the demo restarts", async ({ page, fakeCore }) => {
  await open(page, fakeCore, "?step=demo");
  await page.getByRole("button", { name: /Your shortcut is/ }).click();
  await expect(page.locator(".demo-screen")).toHaveClass(/is-dimmed/);
  await expect(page.getByRole("status").filter({ hasText: "Press the new keys" })).toBeVisible();
  await page.keyboard.down("Control");
  await expect(page.getByRole("status").filter({ hasText: "Now add a key" })).toBeVisible();
  await page.keyboard.down("KeyK");
  await page.keyboard.up("KeyK");
  await page.keyboard.up("Control");
  await expect(page.locator(".demo-screen")).not.toHaveClass(/is-dimmed/);
  expect(fakeCore.callsOf("change_binding")).toEqual([]);
  expect(fakeCore.callsOf("suspend_all_bindings")).toEqual([]);
});

test.describe("reduced motion", () => {
  test.use({ reducedMotion: "reduce" });

  test("the demo shows still frames every 5 s and transitions last 1 ms", async ({ page, fakeCore }) => {
    await open(page, fakeCore, "?step=demo");
    await expect(page.locator(".demo-pill")).toHaveAttribute("data-state", "rec");
    await expect(page.locator(".demo-app-body")).toHaveAttribute("data-mode", "hold");
    const bars = await page.locator(".demo-pill-bars > span").evaluateAll((els) => els.map((e) => (e as HTMLElement).style.height));
    expect(bars).toEqual(["5px", "9px", "14px", "18px", "12px", "16px", "10px", "7px", "4px"]);
    await expect(page.locator(".demo-click")).toHaveCount(0);
    expect(await page.locator(".demo-pill").evaluate((e) => getComputedStyle(e).transitionDuration.split(",")[0].trim())).toBe("0.001s");
    await page.clock.runFor(4990);
    await expect(page.locator(".demo-app-body")).toHaveAttribute("data-mode", "hold");
    await page.clock.runFor(10);
    await expect(page.locator(".demo-app-body")).toHaveAttribute("data-mode", "tap");
  });

  test("the high five goes straight to the done stage", async ({ page, fakeCore }) => {
    await open(page, fakeCore, "?step=try&passed=hold,tap");
    await page.locator(".try-five").click();
    await expect(page.locator(".try-main")).toHaveAttribute("data-stage", "set");
    await expect.poll(() => flowStep(page)).toBe("done");
    expect(await page.locator(".try-notes").evaluate((e) => getComputedStyle(e).transitionDuration)).toBe("0s");
  });
});

test("screenshots of the demo, try and done steps in light, dark and right to left", async ({ page, fakeCore }) => {
  // Nine page loads and pictures: on a busy machine they outgrew the minute a test gets.
  test.slow();
  await page.setViewportSize({ width: 720, height: 600 });
  for (const [name, query] of [
    ["demo", "?step=demo&languages=fr"],
    ["try", "?step=try"],
    ["done", "?step=done&passed=hold,tap&languages=en,fr"],
  ] as const) {
    for (const look of ["theme=light", "theme=dark", "theme=light&dir=rtl"]) {
      await open(page, fakeCore, query + "&" + look);
      if (name === "demo") await page.clock.runFor(5300);
      await page.clock.runFor(1000);
      // Transitions run on real time, not the page clock: end them before the picture.
      await page.screenshot({ path: join(SHOTS, `${name}-${look.replace(/[=&]/g, "-")}.png`), animations: "disabled" });
    }
  }
});

// Ctrl+Space pressed and released: the default dictation binding.
const TAP = {
  events: [
    { vk: 0xa2, down: true },
    { vk: 0x20, down: true },
    { vk: 0x20, down: false },
    { vk: 0xa2, down: false },
  ],
};

test("a real dictation on korva-ipc: a tap, its text typed, passes the tap lesson", async ({ page }) => {
  const dir = dataFolderWithScriptModel("korva-tryflow-");
  const ipc = new KorvaIpc(required("KORVA_IPC"), dir);
  try {
    const core = new RealCore(ipc);
    await core.attach(page, "main");
    await page.goto(PAGE + "?step=try", { waitUntil: "networkidle" });
    await expect(page.getByRole("textbox", { name: "Note" })).toBeFocused();
    await expect(coach(page)).toContainText("Hold");
    expect((await core.call("initialize_shortcuts")).ok).toBe(true);
    expect((await core.call("initialize_input_simulator")).ok).toBe(true);
    await core.sim("text_field", { set: { text: "" } });

    await core.sim("keys", TAP);
    await expect(coach(page)).toHaveText(/^Tap .* again when you're done\.$/);
    await expect(page.locator(".desktop-tray svg")).toHaveAttribute("data-state", "recording");
    await core.sim("microphone", { pump: 16000 });
    await page.waitForTimeout(100);
    await core.sim("keys", TAP);
    await expect(coach(page)).toHaveText("Up top! That's tapping.Now try holding them while you talk.", { timeout: 20_000 });
    const lessons = await page.evaluate(() => (window as unknown as { __tryflow: { progress: { getState(): { lessons: unknown } } } }).__tryflow.progress.getState().lessons);
    expect(lessons).toEqual({ hold: false, tap: true });
    const field = (await core.sim("text_field", {})) as { value?: { field?: { text: string } } };
    expect(JSON.stringify(field)).toContain("hello there");
  } finally {
    await ipc.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

// The overlay once against the real core: a dictation on korva-ipc with a
// stand-in model, started and stopped with the shortcut, while the page
// shows what the core sends it.
import { rmSync } from "node:fs";
import { ORIGIN, KorvaIpc, dataFolderWithScriptModel, expect, required, test } from "./support/host";
import { RealCore } from "./support/real-core";

const OVERLAY = ORIGIN + "/src/overlay/index.html";
// Ctrl+Space pressed and released: the default dictation binding.
const TAP = {
  events: [
    { vk: 0xa2, down: true },
    { vk: 0x20, down: true },
    { vk: 0x20, down: false },
    { vk: 0xa2, down: false },
  ],
};

test("a dictation on korva-ipc: the overlay arms, turns ready with the microphone, transcribes and goes", async ({ page }) => {
  // A data folder with a stand-in model that answers "hello there", selected.
  const dir = dataFolderWithScriptModel("korva-overlay-core-");
  const ipc = new KorvaIpc(required("KORVA_IPC"), dir);
  try {
    const core = new RealCore(ipc);
    await core.attach(page, "recording_overlay");
    await page.goto(OVERLAY, { waitUntil: "networkidle" });
    expect((await core.call("initialize_shortcuts")).ok).toBe(true);
    expect((await core.call("initialize_input_simulator")).ok).toBe(true);

    await core.sim("keys", TAP);
    await expect(page.locator(".scard.compact")).toBeVisible();
    await expect(page.locator(".swave")).toHaveClass(/arming/);

    await core.sim("microphone", { pump: 16000 });
    await expect(page.locator(".sdot")).toHaveClass("sdot ready");
    await expect(page.locator(".swave")).not.toHaveClass(/arming/);

    await page.waitForTimeout(100);
    await core.sim("keys", TAP);
    // The take is transcribed and pasted, and the core hides the overlay.
    await expect(page.locator(".scard")).toHaveCount(0, { timeout: 20_000 });
    const history = await core.call("get_history_entries", { cursor: null, limit: 10 });
    expect((history.value as { entries: { transcription_text: string }[] }).entries[0].transcription_text).toBe("hello there");
  } finally {
    await ipc.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

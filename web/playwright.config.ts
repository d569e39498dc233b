// Browser tests: Debian's Chromium loads the pages as korva-ipc serves them
// from the executable's table (see e2e/support/host.ts). No browser is
// downloaded and no server is started.
import { defineConfig } from "@playwright/test";

export default defineConfig({
  testDir: "e2e",
  testMatch: "*.e2e.ts",
  outputDir: process.env.KORVA_WEB_RESULTS ?? "test-results",
  reporter: "line",
  workers: 1,
  // A busy machine is slow, not wrong: waits are generous, and the tests
  // that care about time move the page's own clock.
  timeout: 120_000,
  expect: { timeout: 15_000 },
  forbidOnly: true,
});

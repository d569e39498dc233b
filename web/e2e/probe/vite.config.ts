// Builds the test page of e2e/probe (see web/README.md): served to Chromium
// at /__probe__/ by the browser fixtures and to the GTK test's window.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/__probe__/",
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
});

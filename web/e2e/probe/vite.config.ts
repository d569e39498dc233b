// Builds the test page of e2e/probe (see web/README.md): served to Chromium
// at /__probe__/ by the browser fixtures and to the GTK test's window.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { tableText } from "../../table-text-plugin";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/__probe__/",
  plugins: [tableText()],
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
});

// Builds the test pages of e2e/probe (see web/README.md): served to Chromium
// at /__probe__/ by the browser fixtures and to the GTK test's window. The
// component gallery needs the main page's style sheet and React.
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { generatedAssets } from "../../build/generated-assets.ts";
import { tableText } from "../../table-text-plugin.ts";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  root: here("."),
  base: "/__probe__/",
  plugins: [generatedAssets(here("../../")), tailwindcss(), react(), tableText()],
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
    // One entry a line, so that test pages added side by side merge cleanly.
    rolldownOptions: {
      checks: { bundlerTimings: false },
      input: {
        index: here("./index.html"),
        gallery: here("./gallery.html"),
        updater: here("./updater.html"),
        onboard: here("./onboard.html"),
        pickers: here("./pickers.html"),
        models: here("./models.html"),
        tryflow: here("./tryflow.html"),
        sections54: here("./sections54.html"),
      },
    },
  },
});

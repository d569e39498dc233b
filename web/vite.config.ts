// The front end is built into static files that the executable embeds; pages
// are only ever served from that table, never from a development server.
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { generatedAssets } from "./build/generated-assets.ts";

const page = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  plugins: [generatedAssets(fileURLToPath(new URL(".", import.meta.url))), tailwindcss(), react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Fonts stay files of their own, however small (the CJK subset can be).
    assetsInlineLimit: (file: string) => (file.endsWith(".woff2") ? false : undefined),
    // Every window's engine knows module preloads; the polyfill would only
    // add code.
    modulePreload: { polyfill: false },
    rollupOptions: {
      // One entry per window; the chunk names become the file names.
      input: {
        main: page("./index.html"),
        overlay: page("./src/overlay/index.html"),
        korva_popup: page("./src/korva/popup/index.html"),
        korva_picker: page("./src/korva/picker/index.html"),
      },
      output: {
        // What every page shares (the UI framework and the page shell) is one
        // chunk, "theme", that each page's script imports first.
        manualChunks: (id: string) =>
          id.includes("/node_modules/") || id.includes("/src/shell/") ? "theme" : undefined,
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    environment: "node",
  },
});

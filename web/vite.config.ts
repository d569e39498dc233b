// The front end is built into static files that the executable embeds; pages
// are only ever served from that table, never from a development server.
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const page = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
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
        // The cross-language library ("languages"), the notice texts
        // ("notices") and the brand marks ("KorvaLogo") are chunks of their
        // own, imported only by the pages that use them.
        manualChunks: (id: string) => {
          if (id.includes("/src/korva/languages/")) return "languages";
          if (id.includes("/src/korva/notices/")) return "notices";
          if (id.includes("/src/korva/brand/")) return "KorvaLogo";
          if (["/node_modules/", "/src/shell/", "/src/bindings/", "/src/locales/"].some((p) => id.includes(p))) {
            return "theme";
          }
          return undefined;
        },
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});

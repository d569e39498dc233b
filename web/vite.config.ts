// The front end is built into static files that the executable embeds; pages
// are only ever served from that table, never from a development server.
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { generatedAssets } from "./build/generated-assets.ts";
import { tableText } from "./table-text-plugin.ts";

const page = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  plugins: [generatedAssets(fileURLToPath(new URL(".", import.meta.url))), tailwindcss(), react(), tableText()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Fonts stay files of their own, however small (the CJK subset can be).
    assetsInlineLimit: (file: string) => (file.endsWith(".woff2") ? false : undefined),
    // Every window's engine knows module preloads; the polyfill would only
    // add code.
    modulePreload: { polyfill: false },
    // The shared chunk holds the 26 text tables by design (switching the
    // language fetches nothing).
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      // The bundler's report of slow plugins is a warning whenever the
      // machine is busy, and the slow one is the text tables' known step.
      checks: { bundlerTimings: false },
      // One entry per window; the chunk names become the file names.
      input: {
        main: page("./index.html"),
        overlay: page("./src/overlay/index.html"),
        korva_popup: page("./src/korva/popup/index.html"),
        korva_picker: page("./src/korva/picker/index.html"),
      },
      output: {
        // What every page shares (the UI framework, the page shell and
        // runtime, the bindings and the 26 text tables) is one chunk,
        // "theme", that each page's script imports first. The cross-language
        // library ("languages"), the notice texts ("notices") and the brand
        // marks ("KorvaLogo") are chunks of their own, imported only by the
        // pages that use them. A group keeps only its own modules: what they
        // import stays in the chunk it belongs to.
        codeSplitting: {
          includeDependenciesRecursively: false,
          groups: [
            { name: "languages", test: /\/src\/korva\/languages\//, priority: 3 },
            { name: "notices", test: /\/src\/korva\/notices\//, priority: 3 },
            { name: "KorvaLogo", test: /\/src\/korva\/brand\//, priority: 3 },
            // The release notes' Markdown renderer and its parser serve the
            // main window alone: kept out of what the small windows load.
            {
              name: "markdown",
              test: /\/node_modules\/(react-markdown|remark-[^/]+|unified|bail|trough|extend|is-plain-obj|devlop|vfile[^/]*|unist-[^/]+|mdast-[^/]+|hast-[^/]+|micromark[^/]*|decode-named-character-reference|character-entities[^/]*|character-reference-invalid|parse-entities|is-alphabetical|is-alphanumerical|is-decimal|is-hexadecimal|property-information|space-separated-tokens|comma-separated-tokens|html-url-attributes|style-to-js|style-to-object|inline-style-parser|estree-util-[^/]+|ccount|longest-streak|zwitch|trim-lines|stringify-entities|@ungap\/structured-clone)\//,
              priority: 3,
            },
            { name: "theme", test: /\/node_modules\/|\/src\/(shell|bindings|locales)\//, priority: 2 },
          ],
        },
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    environment: "node",
    // A test's first import of a page's whole module graph takes seconds on a
    // loaded machine; the tests wait on promises and the DOM, never on time.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});

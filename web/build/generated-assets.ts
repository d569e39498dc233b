// Files the pages need that are made from other files when the front end is
// built, and kept out of the repository: the CJK face cut down to the
// characters the main page writes, and the drawings turned from SVG into
// WebP. They go to .generated/ beside the sources, where the sheets and the
// scripts import them; a file is made again only when what it is made from
// changed.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import type { Plugin } from "vite";

// Debian's interpreter, which has fontTools and brotli (the user's PATH may
// put another one first).
const PYTHON = "/usr/bin/python3";
export const CJK_SOURCE_FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
export const CJK_SOURCE_FAMILY = "Noto Sans CJK SC";

// A character belongs to the subset when some CJK script uses it, which also
// takes in the punctuation and marks those scripts share (、。ー); the
// Latin-1 and general marks that CJK text also uses (the middle dot) stay
// with Archivo.
const CJK = /[\p{scx=Han}\p{scx=Hangul}\p{scx=Hiragana}\p{scx=Katakana}]/u;
const FIRST_CJK_BLOCK = 0x2e80;

/** The distinct CJK characters of a text, in code point order. */
export function cjkCharacters(text: string): string[] {
  const found = new Set<string>();
  for (const ch of text) if (ch.codePointAt(0)! >= FIRST_CJK_BLOCK && CJK.test(ch)) found.add(ch);
  return [...found].sort((a, b) => a.codePointAt(0)! - b.codePointAt(0)!);
}

// The texts of the main page: its HTML and its sources. The interface tables
// of the 26 languages are left out (a Chinese or Japanese interface is set in
// the system's own faces), and so are the small windows, which never load
// the subset, and the generated bindings.
const NOT_MAIN = ["src/locales/", "src/overlay/", "src/korva/popup/", "src/korva/picker/", "src/bindings/", "src/assets/"];

export function mainPageSources(webRoot: string): string[] {
  const files = [join(webRoot, "index.html")];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      const rel = relative(webRoot, path).replaceAll("\\", "/") + (entry.isDirectory() ? "/" : "");
      if (NOT_MAIN.some((prefix) => rel.startsWith(prefix))) continue;
      if (entry.isDirectory()) walk(path);
      else if (/\.(tsx?|json)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) files.push(path);
    }
  };
  walk(join(webRoot, "src"));
  return files.sort();
}

/** Cuts the CJK face down to `chars` as a WOFF2 file. */
export function makeCjkSubset(chars: string[], output: string): void {
  const work = mkdtempSync(join(tmpdir(), "korva-cjk-"));
  try {
    // The collection holds one font per region; take the one named SC.
    const number = execFileSync(
      PYTHON,
      [
        "-c",
        "import sys\nfrom fontTools.ttLib import TTCollection\n" +
          "for i, f in enumerate(TTCollection(sys.argv[1]).fonts):\n" +
          "    if f['name'].getDebugName(1) == sys.argv[2]:\n        print(i); break\n" +
          "else:\n    sys.exit('no font named ' + sys.argv[2])",
        CJK_SOURCE_FONT,
        CJK_SOURCE_FAMILY,
      ],
      { encoding: "utf8" },
    ).trim();
    const textFile = join(work, "chars.txt");
    writeFileSync(textFile, chars.join(""), "utf8");
    execFileSync(PYTHON, [
      "-m",
      "fontTools.subset",
      CJK_SOURCE_FONT,
      `--font-number=${number}`,
      `--text-file=${textFile}`,
      "--flavor=woff2",
      "--layout-features=*",
      "--name-IDs=*",
      `--output-file=${output}`,
    ]);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** Draws an SVG at its own size into a lossless WebP that keeps its alpha channel. */
export function drawingToWebp(svg: string, output: string): void {
  const work = mkdtempSync(join(tmpdir(), "korva-drawing-"));
  try {
    const png = join(work, "drawing.png");
    execFileSync("rsvg-convert", [svg, "-o", png]);
    execFileSync("cwebp", ["-quiet", "-lossless", "-exact", "-alpha_filter", "best", png, "-o", output]);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const digest = (parts: (string | Buffer)[]) => {
  const hash = createHash("sha256");
  for (const part of parts) hash.update(part);
  return hash.digest("hex");
};

// Makes `output` with `make` unless the stamp beside it records the same key.
function refresh(output: string, key: string, make: () => void): void {
  const stamp = output + ".key";
  if (existsSync(output) && existsSync(stamp) && readFileSync(stamp, "utf8") === key) return;
  make();
  writeFileSync(stamp, key, "utf8");
}

export function generateAssets(webRoot: string): void {
  const out = join(webRoot, ".generated");
  mkdirSync(out, { recursive: true });

  const text = mainPageSources(webRoot)
    .map((file) => readFileSync(file, "utf8"))
    .join("\n");
  const chars = cjkCharacters(text);
  refresh(join(out, "cjk-subset.woff2"), digest([CJK_SOURCE_FONT, chars.join("")]), () =>
    makeCjkSubset(chars, join(out, "cjk-subset.woff2")),
  );

  const drawings = join(webRoot, "src", "assets", "drawings");
  for (const name of readdirSync(drawings).filter((n) => n.endsWith(".svg"))) {
    const svg = join(drawings, name);
    const webp = join(out, name.replace(/\.svg$/, ".webp"));
    refresh(webp, digest([readFileSync(svg)]), () => drawingToWebp(svg, webp));
  }
}

/** Makes the generated files before the build reads any source. */
export function generatedAssets(webRoot: string): Plugin {
  return {
    name: "korva-generated-assets",
    apply: "build",
    buildStart() {
      generateAssets(webRoot);
    },
  };
}

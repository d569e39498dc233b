// The build steps that make the CJK subset and the WebP drawings, run on the
// real tools: the subset holds exactly the characters asked for, and a
// drawing keeps its size and its transparency.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, test } from "vitest";
import { cjkCharacters, drawingToWebp, mainPageSources, makeCjkSubset } from "../build/generated-assets";

const work = mkdtempSync(join(tmpdir(), "korva-assets-test-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

describe("cjkCharacters", () => {
  test.each([
    ["Han, kana and Hangul, once each, in code point order", "繁體 简体 ありがとう カタカナ 한국어 简", "ありうがとカタナ体简繁體한국어"],
    ["the marks CJK scripts share", "はい、そう。コーヒー", "、。いうそはコヒー"],
    ["nothing from Latin, Cyrillic, emoji, full-width Latin or the middle dot", "Español · Русский 😄 ＡＢ", ""],
  ])("%s", (_, text, expected) => {
    expect(cjkCharacters(text).join("")).toBe([...expected].sort((a, b) => a.codePointAt(0)! - b.codePointAt(0)!).join(""));
  });
});

test("the main page's texts leave out the language tables and the small windows", () => {
  const root = join(work, "web");
  for (const dir of ["src/locales/zh", "src/overlay", "src/korva/picker", "src/korva/popup", "src/home", "src/bindings"]) {
    mkdirSync(join(root, dir), { recursive: true });
  }
  for (const file of [
    "index.html",
    "src/locales/zh/translation.json",
    "src/overlay/main.tsx",
    "src/korva/picker/page.tsx",
    "src/korva/popup/page.tsx",
    "src/bindings/types.ts",
    "src/home/script.tsx",
    "src/home/script.test.tsx",
    "src/home/texts.json",
    "src/home/notes.md",
  ]) {
    writeFileSync(join(root, file), "");
  }
  expect(mainPageSources(root).map((f) => f.slice(root.length + 1))).toEqual([
    "index.html",
    "src/home/script.tsx",
    "src/home/texts.json",
  ]);
});

// The characters a font maps, read back with fontTools.
function mappedCharacters(font: string): string[] {
  const out = execFileSync(
    "/usr/bin/python3",
    ["-c", "import sys\nfrom fontTools.ttLib import TTFont\nprint(' '.join(str(c) for c in sorted(TTFont(sys.argv[1]).getBestCmap())))", font],
    { encoding: "utf8" },
  );
  return out
    .trim()
    .split(" ")
    .filter(Boolean)
    .map((c) => String.fromCodePoint(Number(c)));
}

test("the CJK subset is a WOFF2 face that maps exactly the characters asked for", () => {
  const output = join(work, "cjk.woff2");
  const chars = cjkCharacters("简体 繁體 日本語 한국어 ありがとう");
  makeCjkSubset(chars, output);
  const bytes = readFileSync(output);
  expect(bytes.subarray(0, 4).toString("latin1")).toBe("wOF2");
  expect(mappedCharacters(output).filter((c) => c !== " ")).toEqual(chars);
}, 60_000);

test("a drawing becomes a WebP of its own size with an alpha channel", () => {
  const svg = join(work, "dot.svg");
  writeFileSync(
    svg,
    '<svg xmlns="http://www.w3.org/2000/svg" width="37" height="21"><circle cx="10" cy="10" r="8" fill="#2236ff"/></svg>',
  );
  const output = join(work, "dot.webp");
  drawingToWebp(svg, output);
  const bytes = readFileSync(output);
  expect(bytes.subarray(0, 4).toString("latin1")).toBe("RIFF");
  expect(bytes.subarray(8, 12).toString("latin1")).toBe("WEBP");
  // Lossless: the VP8L header holds width-1 and height-1 in 14 bits each,
  // then the flag that the image uses alpha.
  expect(bytes.subarray(12, 16).toString("latin1")).toBe("VP8L");
  const bits = bytes.readUInt32LE(21);
  expect((bits & 0x3fff) + 1).toBe(37);
  expect(((bits >>> 14) & 0x3fff) + 1).toBe(21);
  expect((bits >>> 28) & 1).toBe(1);
}, 60_000);

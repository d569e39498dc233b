// The release-note registry: which files are notes, version order, and the
// latest note for a platform, over the fixture notes of the test page.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  buildRegistry,
  compareVersions,
  latestReleaseNote,
  notePlatform,
  releaseNotes,
} from "../../src/main/sections/about/release-notes";

const folder = join(import.meta.dirname, "../../e2e/probe/sections54-notes/release-notes");
const fixtures = Object.fromEntries(
  readdirSync(folder).map((name) => [`/src/content/release-notes/${name}`, readFileSync(join(folder, name), "utf8")]),
);

describe("version order", () => {
  it.each([
    ["0.10.0", "0.9.0", 1],
    ["0.9.0", "0.10.0", -1],
    ["v1.2.3", "1.2.3", 0],
    [" V2.0.0 ", "1.99.99", 1],
    ["1.2.3-beta", "1.2.3", 0],
    ["1.2", "9.9.9", 0],
    ["next", "0.1.0", 0],
  ])("%j against %j", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe("registry", () => {
  const registry = buildRegistry(fixtures);

  it("takes versioned files only, shared and per platform", () => {
    expect([...registry.keys()].sort()).toEqual(["0.10.0", "0.11.0", "0.9.0"]);
    expect(Object.keys(registry.get("0.10.0")!.platforms).sort()).toEqual(["linux", "windows"]);
    expect(registry.get("0.11.0")!.shared).toBeUndefined();
  });

  it("gives the newest version with text for the platform, shared text first", () => {
    const linux = latestReleaseNote(registry, "linux")!;
    expect(linux.version).toBe("0.10.0");
    expect(linux.markdown).toBe(fixtures["/src/content/release-notes/0.10.0.md"] + "\n\n" + "Linux only paragraph.\n");
    // The macOS-only 0.11.0 counts on macOS alone.
    expect(latestReleaseNote(registry, "macos")!.version).toBe("0.11.0");
    expect(latestReleaseNote(registry, null)!.markdown).not.toContain("only paragraph");
  });

  it("skips blank texts and is empty without notes", () => {
    const blank = buildRegistry({ "x/release-notes/1.0.0.md": "  \n", "x/release-notes/0.1.0.windows.md": "w" });
    expect(latestReleaseNote(blank, "linux")).toBeNull();
    expect(latestReleaseNote(blank, "windows")).toEqual({ version: "0.1.0", markdown: "w" });
    expect(buildRegistry({ "x/release-notes/README.md": "# read me", "x/release-notes/1.0.0.md.bak": "no" }).size).toBe(0);
  });

  it("the shipped folder holds no note", () => {
    expect(releaseNotes.size).toBe(0);
  });

  it.each([
    ["linux", "linux"],
    ["windows", "windows"],
    ["macos", "macos"],
    ["ios", null],
    [null, null],
  ])("the OS type %j gives the platform %j", (type, platform) => {
    expect(notePlatform(type)).toBe(platform);
  });
});

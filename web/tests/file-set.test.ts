// The built front end as the executable packs it: four entry pages that are
// empty shells around their root, whose heads load only files of the build,
// and whose preloads are exactly the modules their scripts import.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Window } from "happy-dom";
import { describe, expect, test } from "vitest";

const dist = process.env.KORVA_WEB_DIST ?? join(import.meta.dirname, "..", "dist");

const pages = [
  { file: "index.html", script: "main", title: "korva", charset: "UTF-8", inlineStyle: false },
  { file: "src/overlay/index.html", script: "overlay", title: "Recording Overlay", charset: "utf-8", inlineStyle: true },
  { file: "src/korva/popup/index.html", script: "korva_popup", title: "korva", charset: "utf-8", inlineStyle: true },
  { file: "src/korva/picker/index.html", script: "korva_picker", title: "korva", charset: "utf-8", inlineStyle: true },
];

function parse(html: string): Document {
  const window = new Window();
  return new window.DOMParser().parseFromString(html, "text/html") as unknown as Document;
}

// The chunks a module imports statically, as the build writes them ("./x-hash.js").
function importsOf(file: string): string[] {
  const code = readFileSync(join(dist, "assets", file), "utf8");
  const found = [...code.matchAll(/(?:from|import)\s*"\.\/([^"]+\.js)"/g)].map((m) => m[1]);
  return [...new Set(found)];
}

function closure(file: string): Set<string> {
  const seen = new Set<string>();
  const visit = (f: string) => {
    for (const dep of importsOf(f)) {
      if (!seen.has(dep)) {
        seen.add(dep);
        visit(dep);
      }
    }
  };
  visit(file);
  return seen;
}

describe.each(pages)("$file", (page) => {
  const html = readFileSync(join(dist, page.file), "utf8");
  const doc = parse(html);

  test("is an HTML5 document in English, left to right, with only an empty root in its body", () => {
    expect(html.startsWith("<!doctype html>")).toBe(true);
    expect(doc.documentElement.getAttribute("lang")).toBe("en");
    expect(doc.documentElement.getAttribute("dir")).toBe("ltr");
    const children = [...doc.body.children];
    expect(children.map((c) => c.outerHTML)).toEqual(['<div id="root"></div>']);
    expect(doc.title).toBe(page.title);
    expect(doc.querySelector("meta[charset]")?.getAttribute("charset")).toBe(page.charset);
  });

  test("loads its one module script, preloads and style sheets from the build, all cross-origin", () => {
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts).toHaveLength(1);
    const entry = scripts[0];
    expect(entry.getAttribute("type")).toBe("module");
    expect(entry.hasAttribute("crossorigin")).toBe(true);
    expect(entry.getAttribute("src")).toMatch(new RegExp(`^/assets/${page.script}-[A-Za-z0-9_-]{8}\\.js$`));
    const linked = [...doc.querySelectorAll("link")];
    for (const link of linked) {
      expect(link.hasAttribute("crossorigin")).toBe(true);
      expect(["modulepreload", "stylesheet"]).toContain(link.getAttribute("rel"));
    }
    for (const path of [entry.getAttribute("src")!, ...linked.map((l) => l.getAttribute("href")!)]) {
      expect(existsSync(join(dist, path))).toBe(true);
    }
    expect(doc.querySelectorAll("style").length).toBe(page.inlineStyle ? 1 : 0);
    // No inline behaviour the pages' policy would block.
    expect([...doc.querySelectorAll("*")].flatMap((e) => e.getAttributeNames()).filter((n) => n.startsWith("on"))).toEqual([]);
  });

  test("preloads exactly the modules its script imports", () => {
    const entry = doc.querySelector("script")!.getAttribute("src")!.replace("/assets/", "");
    const preloads = [...doc.querySelectorAll('link[rel="modulepreload"]')].map((l) =>
      l.getAttribute("href")!.replace("/assets/", ""),
    );
    expect(new Set(preloads)).toEqual(closure(entry));
  });
});

test("the build holds only the pages and their assets", () => {
  const assets = readdirSync(join(dist, "assets"));
  for (const name of assets) expect(name).toMatch(/^[A-Za-z0-9_-]+-[A-Za-z0-9_-]{8}\.(js|css|woff2|webp|png|svg)$/);
  // The shared chunk every page imports first.
  expect(assets.some((name) => /^theme-.{8}\.js$/.test(name))).toBe(true);
});

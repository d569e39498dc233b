// First contentful paint of the main page with the 26 text tables registered
// at start, against a build that registers the texts of English alone (the
// other 25 tables empty). Both builds are
// made here from the sources and served from memory on the loopback; Debian's
// Chromium loads them alternately, in a fresh context every time. The goal: all 26 cost at
// most 10 % more than English alone (median against median).
//
//   node bench/paint-bench.mjs [runs]   (KORVA_CHROMIUM: the browser, default /usr/bin/chromium)
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "@playwright/test";
import { build } from "vite";

const web = fileURLToPath(new URL("..", import.meta.url));
const runs = Number(process.argv[2] ?? 50);
const LIMIT = 1.1;

async function buildVariant(outDir, englishOnly) {
  await build({
    configFile: join(web, "vite.config.ts"),
    root: web,
    logLevel: "error",
    resolve: englishOnly
      ? {
          // Every table but English's is an empty one: the same code and the
          // same 26 languages, with the texts of English alone.
          alias: [
            {
              find: /^\.\/(?!en\/)[\w-]+\/translation\.json\?raw$/,
              replacement: join(web, "bench/empty/translation.json") + "?raw",
            },
          ],
        }
      : {},
    build: {
      outDir,
      emptyOutDir: true,
      rolldownOptions: { input: { main: join(web, "bench/paint.html") } },
    },
  });
  const files = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set("/" + relative(outDir, path), readFileSync(path));
    }
  };
  walk(outDir);
  return files;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Serves one build's files from memory on the loopback, as the executable
// serves its table: no transfer through the browser's debugging channel.
async function serve(files) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const body = files.get(path === "/" ? "/bench/paint.html" : path);
    if (!body) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": TYPES[extname(path) || ".html"] ?? "text/plain", "Cache-Control": "no-store" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

async function firstPaint(browser, origin) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e.stack ?? e)));
  await page.goto(origin + "/");
  const fcp = await page.evaluate(
    () =>
      new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const entry = list.getEntriesByName("first-contentful-paint")[0];
          if (entry) resolve(entry.startTime);
        }).observe({ type: "paint", buffered: true });
        setTimeout(() => resolve(null), 10_000);
      }),
  );
  await context.close();
  if (fcp === null) throw new Error(`the page painted no content ${errors.join("; ")}`);
  return fcp;
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const scratch = mkdtempSync(join(tmpdir(), "korva-paint-bench-"));
try {
  const all = await buildVariant(join(scratch, "all"), false);
  const english = await buildVariant(join(scratch, "en"), true);
  const size = (files) => [...files.values()].reduce((n, b) => n + b.length, 0);
  const browser = await chromium.launch({
    executablePath: process.env.KORVA_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const servers = { all: await serve(all), english: await serve(english) };
  const times = { all: [], english: [] };
  // One warm-up load of each, not counted.
  await firstPaint(browser, servers.all.origin);
  await firstPaint(browser, servers.english.origin);
  // The two builds load in turn, the first of each pair alternating: a load
  // slowed by what the one before it left behind (a closing context, the
  // collector) falls on both builds alike.
  for (let i = 0; i < runs; i++) {
    for (const name of i % 2 ? ["english", "all"] : ["all", "english"]) {
      times[name].push(await firstPaint(browser, servers[name].origin));
    }
  }
  await browser.close();
  for (const s of Object.values(servers)) s.server.close();
  const a = median(times.all);
  const e = median(times.english);
  const ratio = a / e;
  console.log(`main page first contentful paint, median of ${runs} loads each`);
  console.log(`  26 tables registered: ${a.toFixed(1)} ms (${(size(all) / 1024).toFixed(0)} KiB of files)`);
  console.log(`  English only:         ${e.toFixed(1)} ms (${(size(english) / 1024).toFixed(0)} KiB of files)`);
  console.log(`  ratio ${ratio.toFixed(3)} (goal <= ${LIMIT}): ${ratio <= LIMIT ? "met" : "NOT MET"}`);
  process.exitCode = ratio <= LIMIT ? 0 : 1;
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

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

// For the English-only build, every table but English's is read as an empty
// one ({}): the same modules in the same chunks, the same code and the same 26
// languages, with the texts of English alone. (Pointing the imports at another
// file would give that file a chunk of its own, one request more.)
const emptyTables = {
  name: "korva-bench-empty-tables",
  enforce: "pre",
  load(id) {
    if (/\/src\/locales\/(?!en\/)[\w-]+\/translation\.json\?raw&lazy$/.test(id)) return `export default ${JSON.stringify("{}")};`;
    return null;
  },
};

async function buildVariant(outDir, englishOnly) {
  await build({
    configFile: join(web, "vite.config.ts"),
    root: web,
    logLevel: "error",
    plugins: englishOnly ? [emptyTables] : [],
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

// The window layer defines the host object before any page script runs. Here
// it answers nothing: every call waits, as calls to a core that has not
// answered yet do at the first paint. Without a host every call would fail at
// once, and the page would report some twenty failures with their stacks.
function stubHost() {
  window.__KORVA_HOST__ = {
    label: "main",
    os: { platform: "linux", type: "Linux", arch: "x86_64" },
    assetBase: location.origin,
    systemLanguages: null,
    invoke: () => new Promise(() => {}),
    listen: () => {},
  };
}

async function firstPaint(browser, origin) {
  const context = await browser.newContext();
  await context.addInitScript(stubHost);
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

// The 95 % interval of the ratio of the two medians: the loads of each build
// drawn again with replacement, 2000 times, with a fixed seed so that the same
// loads always give the same interval.
function ratioInterval(all, english) {
  let seed = 0x2545f491;
  const random = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 2 ** 32;
  };
  const draw = (values) => values.map(() => values[Math.floor(random() * values.length)]);
  const ratios = [];
  for (let i = 0; i < 2000; i++) ratios.push(median(draw(all)) / median(draw(english)));
  ratios.sort((a, b) => a - b);
  return [ratios[Math.floor(0.025 * ratios.length)], ratios[Math.ceil(0.975 * ratios.length) - 1]];
}

const loadAverage = () => {
  try {
    return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  } catch {
    return "unknown";
  }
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
  const loadBefore = loadAverage();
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
  const [low, high] = ratioInterval(times.all, times.english);
  // Each pair of loads ran back to back, under much the same machine load.
  const pairRatio = median(times.all.map((t, i) => t / times.english[i]));
  console.log(`main page first contentful paint, median of ${runs} loads each (load average ${loadBefore} before, ${loadAverage()} after)`);
  console.log(`  26 tables registered: ${a.toFixed(1)} ms (${(size(all) / 1024).toFixed(0)} KiB of files)`);
  console.log(`  English only:         ${e.toFixed(1)} ms (${(size(english) / 1024).toFixed(0)} KiB of files)`);
  console.log(`  ratio ${ratio.toFixed(3)}, 95 % interval ${low.toFixed(3)}–${high.toFixed(3)}; median of the pairs' ratios ${pairRatio.toFixed(3)}`);
  const verdict = ratio > LIMIT ? "NOT MET" : high > LIMIT ? "met, but the interval reaches past it: run again" : "met";
  console.log(`  goal <= ${LIMIT}: ${verdict}`);
  process.exitCode = ratio <= LIMIT ? 0 : 1;
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

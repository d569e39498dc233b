// The host side of a browser test: korva-ipc serves the pages' requests from
// the executable's table, and Debian's Chromium, started fresh for each test,
// loads them. Nothing leaves the machine: every request is answered by
// korva-ipc or aborted.
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { readFile } from "node:fs/promises";
import { test as base, chromium, expect, type BrowserContext, type Page } from "@playwright/test";
import { FakeCore } from "./fake-core";
import { RealCore } from "./real-core";

export const ORIGIN = "http://korva.localhost";

export const WINDOW_PAGES = [
  { label: "main", path: "/" },
  { label: "recording_overlay", path: "/src/overlay/index.html" },
  { label: "korva_popup", path: "/src/korva/popup/index.html" },
  { label: "korva_picker", path: "/src/korva/picker/index.html" },
] as const;

/** How many of korva-ipc's last standard-error lines a failure shows. */
const STDERR_TAIL_LINES = 40;

type Answer = { id: number; ok: boolean; value?: unknown; error?: unknown };
type EventLine = { event: string; payload: unknown; target: string | null };
type EventHandler = (event: string, payload: unknown, target: string | null) => void;
export type Served = { status: number; headers: Record<string, string>; body: string };

// One korva-ipc process, spoken to one JSON line at a time.
export class KorvaIpc {
  private child: ChildProcessWithoutNullStreams;
  private next = 1;
  private waiting = new Map<number, (a: Answer) => void>();
  private eventHandlers: EventHandler[] = [];
  /** Every event line korva-ipc wrote, in order. */
  readonly events: EventLine[] = [];

  /** The last lines korva-ipc wrote on its standard error, for failure messages. */
  private stderrTail: string[] = [];
  private exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;

  constructor(program: string, dataDir: string) {
    this.child = spawn(program, ["--data-dir", dataDir], { stdio: "pipe" });
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal })));
    // Standard error is always read: a child whose pipe fills up (a chatty log,
    // a sanitizer's report at exit) blocks on its next write and never ends.
    createInterface({ input: this.child.stderr }).on("line", (line) => {
      this.stderrTail.push(line);
      if (this.stderrTail.length > STDERR_TAIL_LINES) this.stderrTail.shift();
    });
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const message = JSON.parse(line) as Answer | EventLine;
      if ("event" in message && !("id" in message)) {
        this.events.push(message);
        for (const h of this.eventHandlers) h(message.event, message.payload, message.target);
        return;
      }
      const answer = message as Answer;
      if (typeof answer.id !== "number") return;
      this.waiting.get(answer.id)?.(answer);
      this.waiting.delete(answer.id);
    });
  }

  request(line: Record<string, unknown>): Promise<Answer> {
    const id = this.next++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, ...line }) + "\n");
    });
  }

  /** Calls `handler` with every event line from now on. */
  onEvent(handler: EventHandler): void {
    this.eventHandlers.push(handler);
  }

  async serve(path: string): Promise<Served> {
    const answer = await this.request({ serve: path });
    if (!answer.ok) throw new Error(`serve ${path}: ${JSON.stringify(answer.error)}`);
    return answer.value as Served;
  }

  /** Ends the input and waits for korva-ipc to end; an unclean end fails with its last error lines. */
  async close(): Promise<void> {
    this.child.stdin.end();
    const { code, signal } = await this.exited;
    if (code === 0) return;
    const how = signal ? `was killed by ${signal}` : `exited with status ${code}`;
    throw new Error(`korva-ipc ${how}; its last lines on standard error:\n${this.stderrTail.join("\n")}`);
  }
}

/** A path the ctest run gives the browser tests in the environment. */
export function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests run under ctest, which sets it)`);
  return value;
}

/**
 * A fresh data folder with a stand-in model, "mine", that answers "hello
 * there" to every take (for a real dictation on korva-ipc), and the stored
 * `settings` (by default: that model selected). The caller removes it.
 */
export function dataFolderWithScriptModel(prefix: string, settings: Record<string, unknown> = { selected_model: "mine" }): string {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(dir, "models"));
  execFileSync(required("KORVA_GGUF_WRITE"), [
    join(dir, "models", "mine.gguf"),
    "--kv", "general.architecture=str:standin",
    "--kv", "general.name=str:Stand-in script",
    "--kv", "standin.engine=str:script",
    "--kv", "standin.script.text=str:hello there",
    "--kv", "standin.script.language=str:en",
    "--kv", "standin.caps.streaming=bool:false",
    "--tensor", "standin.weight:f32:16x4",
  ]);
  writeFileSync(join(dir, "settings_store.json"), JSON.stringify({ settings }));
  return dir;
}

export type PageReport = {
  consoleErrors: string[];
  pageErrors: string[];
  violations: string[];
  responses: { url: string; status: number }[];
};

/**
 * Where the test pages of e2e/probe are served: built by the build into
 * KORVA_WEB_PROBE (never part of the executable), they import the page
 * runtime so that a test can reach its functions as `window.__probe`.
 */
export const PROBE_PATH = "/__probe__/";

/** Where stopClockBeforeLoad stops the pages' clock. */
const CLOCK_DATE = Date.UTC(2026, 0, 15, 9, 0, 0);

/**
 * Stops the page's clock before the page exists (call it before `page.goto`):
 * from then on only runFor and fastForward move the page's time, so a loaded
 * machine adds no time to a load or between two steps. The clock starts at
 * time 0 and stops at a fixed date: it never follows the wall clock, so no
 * reading of it can be stale, and a later call sets the date anew.
 */
export async function stopClockBeforeLoad(page: Page): Promise<void> {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(CLOCK_DATE);
}

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
};

type Fixtures = {
  ipc: KorvaIpc;
  browserContext: BrowserContext;
  report: PageReport;
  page: Page;
  fakeCore: FakeCore;
  realCore: RealCore;
};

export const test = base.extend<Fixtures>({
  ipc: async ({}, use) => {
    const dataDir = mkdtempSync(join(tmpdir(), "korva-web-data-"));
    const ipc = new KorvaIpc(required("KORVA_IPC"), dataDir);
    await use(ipc);
    await ipc.close();
    rmSync(dataDir, { recursive: true, force: true });
  },
  browserContext: async ({ ipc }, use) => {
    const profile = mkdtempSync(join(tmpdir(), "korva-web-profile-"));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: required("KORVA_CHROMIUM"),
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    });
    await context.route("**/*", async (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.abort();
      if (url.pathname.startsWith(PROBE_PATH)) {
        const file = join(required("KORVA_WEB_PROBE"), url.pathname.slice(PROBE_PATH.length));
        const ext = file.slice(file.lastIndexOf("."));
        const body = await readFile(file).catch(() => null);
        if (!body) return route.fulfill({ status: 404, body: "" });
        return route.fulfill({ status: 200, headers: { "Content-Type": CONTENT_TYPES[ext] ?? "application/octet-stream" }, body });
      }
      const served = await ipc.serve(url.pathname + url.search + url.hash);
      await route.fulfill({ status: served.status, headers: served.headers, body: Buffer.from(served.body, "base64") });
    });
    await use(context);
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  },
  report: async ({}, use) => {
    await use({ consoleErrors: [], pageErrors: [], violations: [], responses: [] });
  },
  page: async ({ browserContext, report }, use) => {
    const page = await browserContext.newPage();
    page.on("console", (m) => {
      if (m.type() === "error" || m.type() === "warning") report.consoleErrors.push(`${m.type()}: ${m.text()}`);
    });
    page.on("pageerror", (e) => report.pageErrors.push(String(e)));
    page.on("response", (r) => report.responses.push({ url: r.url(), status: r.status() }));
    // Every policy violation the page meets, whatever logs it.
    await page.exposeFunction("__reportViolation", (text: string) => report.violations.push(text));
    await page.addInitScript(() => {
      document.addEventListener("securitypolicyviolation", (e) => {
        (window as unknown as { __reportViolation: (t: string) => void }).__reportViolation(
          `${e.violatedDirective} ${e.blockedURI}`,
        );
      });
    });
    await use(page);
  },
  fakeCore: async ({}, use) => {
    const core = new FakeCore();
    await use(core);
    expect(core.violations, "calls outside the command surface (src/bindings/schema.json)").toEqual([]);
  },
  realCore: async ({ ipc }, use) => {
    await use(new RealCore(ipc));
  },
});

export { expect } from "@playwright/test";

// The footer's update checker (e2e/probe/updater.tsx): on the fake core for
// its texts, clicks and progress; and on korva-ipc against a loopback HTTPS
// release server with a test certificate authority and minisign keys made
// here, where the core downloads, verifies and hands the package to the
// stand-in installer, or refuses it.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { KorvaIpc, ORIGIN, PROBE_PATH, expect, required, stopClockBeforeLoad, test } from "./support/host";
import { RealCore } from "./support/real-core";

const PAGE = ORIGIN + PROBE_PATH + "updater.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

const LINUX_MANIFEST = {
  version: "0.11.2",
  platforms: { "linux-x86_64": { url: "https://r.example/korva.tar.gz", signature: "c2ln" } },
};

const update = (rawJson: unknown = LINUX_MANIFEST) => ({
  rid: 1,
  currentVersion: "0.11.1",
  version: "0.11.2",
  date: null,
  body: null,
  rawJson,
});

async function openChecker(
  page: Page,
  core: FakeCore,
  options: {
    settings?: Record<string, unknown>;
    locked?: boolean;
    os?: { platform: string; type: string; arch: string };
    /** Whether an earlier page of the run made the check at opening already. */
    checkedThisRun?: boolean;
  } = {},
) {
  core.answer("get_app_settings", { app_language: "en", theme: "system", update_checks_enabled: true, ...options.settings });
  core.answer("take_start_update_check", !options.checkedThisRun);
  core.answer("get_default_settings", {});
  core.answer("is_update_checks_locked", options.locked ?? false);
  core.answer("check_custom_sounds", { start: false, stop: false });
  core.answer("get_available_microphones", []);
  core.answer("get_available_output_devices", []);
  await core.attach(page, { label: "main", os: options.os });
  await page.goto(PAGE, { waitUntil: "networkidle" });
}

const checker = (page: Page) => page.locator("[data-update-checker]");

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test.describe("on the fake core", () => {
  test("an update downloads with its progress, installs and restarts", async ({ page, fakeCore }) => {
    fakeCore.answer("plugin:updater|check", update());
    fakeCore.answer("is_portable", false);
    fakeCore.answer("plugin:process|restart", null);
    let finish!: () => void;
    const finished = new Promise<void>((resolve) => (finish = resolve));
    fakeCore.answer("plugin:updater|download_and_install", async (args: Record<string, unknown>) => {
      const event = String(args.event);
      await fakeCore.emit(event, { event: "Started", data: { contentLength: 1000 } }, "main");
      await fakeCore.emit(event, { event: "Progress", data: { chunkLength: 50 } }, "main");
      await fakeCore.emit(event, { event: "Progress", data: { chunkLength: 400 } }, "main");
      await finished;
      await fakeCore.emit(event, { event: "Progress", data: { chunkLength: 550 } }, "main");
      await fakeCore.emit(event, { event: "Finished" }, "main");
      return null;
    });
    await openChecker(page, fakeCore);
    const button = checker(page).getByRole("button", { name: "Update available" });
    await expect(button).toBeVisible();
    await page.screenshot({ path: join(SHOTS, "updater-available.png"), clip: await footerBox(page) });
    await button.click();
    // 450 of 1000 bytes: 45 %, padded to three characters.
    await expect(checker(page)).toHaveText("Downloading...  45%");
    await expect(checker(page).getByRole("progressbar")).toHaveAttribute("aria-valuenow", "45");
    await page.screenshot({ path: join(SHOTS, "updater-downloading.png"), clip: await footerBox(page) });
    finish();
    await expect.poll(() => fakeCore.callsOf("plugin:process|restart").length).toBe(1);
    // The install asked again before downloading, and downloaded the update it got.
    await expect.poll(() => fakeCore.callsOf("plugin:updater|check")).toHaveLength(2);
    await expect.poll(() => fakeCore.callsOf("plugin:updater|download_and_install")[0]?.args.rid).toBe(1);
    await expect(checker(page)).toHaveText("Update available");
  });

  test("a package without a size shows Preparing... until the restart", async ({ page, fakeCore }) => {
    fakeCore.answer("plugin:updater|check", update());
    fakeCore.answer("is_portable", false);
    fakeCore.answer("plugin:process|restart", null);
    let finish!: () => void;
    const finished = new Promise<void>((resolve) => (finish = resolve));
    fakeCore.answer("plugin:updater|download_and_install", async (args: Record<string, unknown>) => {
      await fakeCore.emit(String(args.event), { event: "Started", data: { contentLength: null } }, "main");
      await fakeCore.emit(String(args.event), { event: "Progress", data: { chunkLength: 4096 } }, "main");
      await finished;
      return null;
    });
    await openChecker(page, fakeCore);
    await checker(page).getByRole("button", { name: "Update available" }).click();
    await expect(checker(page)).toHaveText("Preparing...");
    finish();
    await expect.poll(() => fakeCore.callsOf("plugin:process|restart").length).toBe(1);
  });

  test("a package the system only keeps: no restart, and a notice says where it is", async ({ page, fakeCore }) => {
    fakeCore.answer("plugin:updater|check", update());
    fakeCore.answer("is_portable", false);
    fakeCore.answer("plugin:process|restart", null);
    fakeCore.answer("plugin:updater|download_and_install", async (args: Record<string, unknown>) => {
      await fakeCore.emit(String(args.event), { event: "Started", data: { contentLength: 10 } }, "main");
      await fakeCore.emit(String(args.event), { event: "Progress", data: { chunkLength: 10 } }, "main");
      await fakeCore.emit(String(args.event), { event: "Finished" }, "main");
      return { keptAt: "/home/me/.local/share/korva/updates/0.11.2/korva.tar.gz" };
    });
    await openChecker(page, fakeCore);
    await checker(page).getByRole("button", { name: "Update available" }).click();
    const local = () =>
      page.evaluate(() =>
        (
          window as unknown as { __updater: { stores: { notices: { getState(): { local: unknown[] } } } } }
        ).__updater.stores.notices.getState().local,
      );
    await expect.poll(local).toEqual([
      expect.objectContaining({
        level: "warning",
        title: "Update 0.11.2 downloaded, not installed",
        detail:
          "korva cannot install updates on this system by itself. The verified package is at " +
          "/home/me/.local/share/korva/updates/0.11.2/korva.tar.gz; install it from there.",
      }),
    ]);
    await expect(checker(page).getByRole("button", { name: "Update available" })).toBeVisible();
    expect(fakeCore.callsOf("plugin:process|restart")).toHaveLength(0);
  });

  test("a failed install is logged and offers the update again", async ({ page, fakeCore, report }) => {
    fakeCore.answer("plugin:updater|check", update());
    fakeCore.answer("is_portable", false);
    fakeCore.refuse("plugin:updater|download_and_install", "the package's signature does not verify");
    await openChecker(page, fakeCore);
    await checker(page).getByRole("button", { name: "Update available" }).click();
    await expect.poll(() => report.consoleErrors.join("\n")).toContain(
      "Failed to install update: the package's signature does not verify",
    );
    await expect(checker(page).getByRole("button", { name: "Update available" })).toBeVisible();
    expect(fakeCore.callsOf("plugin:process|restart")).toHaveLength(0);
  });

  test("checks off or locked: no call, and switched on a check runs at once", async ({ page, fakeCore }) => {
    fakeCore.answer("plugin:updater|check", null);
    await openChecker(page, fakeCore, { settings: { update_checks_enabled: false } });
    await expect(checker(page)).toHaveText("Update Checking Disabled");
    await expect(checker(page).getByRole("button")).toHaveCount(0);
    await fakeCore.emit("check-for-updates", null);
    expect(fakeCore.callsOf("plugin:updater|check")).toHaveLength(0);

    fakeCore.answer("get_app_settings", { app_language: "en", theme: "system", update_checks_enabled: true });
    await fakeCore.emit("settings-changed", { key: "update_checks_enabled" });
    await expect(checker(page).getByRole("button", { name: "Check for updates" })).toBeVisible();
    await expect.poll(() => fakeCore.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  test("a page of a run that checked already does not check at opening; the event, a click and checks turned on do", async ({
    page,
    fakeCore,
  }) => {
    fakeCore.answer("plugin:updater|check", null);
    await openChecker(page, fakeCore, { checkedThisRun: true });
    const button = checker(page).getByRole("button", { name: "Check for updates" });
    await expect(button).toBeVisible();
    await expect.poll(() => fakeCore.callsOf("take_start_update_check")).toHaveLength(1);
    await page.waitForTimeout(300);
    expect(fakeCore.callsOf("plugin:updater|check")).toHaveLength(0);

    await fakeCore.emit("check-for-updates", null);
    await expect.poll(() => fakeCore.callsOf("plugin:updater|check")).toHaveLength(1);
    await expect(checker(page)).toHaveText("Up to date");
    await fakeCore.emit("check-for-updates", null);
    await expect.poll(() => fakeCore.callsOf("plugin:updater|check")).toHaveLength(2);

    // Off and on again: turned on, it checks at once, whatever the run did.
    for (const enabled of [false, true]) {
      fakeCore.answer("get_app_settings", { app_language: "en", theme: "system", update_checks_enabled: enabled });
      await fakeCore.emit("settings-changed", { key: "update_checks_enabled" });
      await expect(checker(page)).toHaveText(enabled ? /Check for updates|Checking/ : "Update Checking Disabled");
    }
    await expect.poll(() => fakeCore.callsOf("plugin:updater|check")).toHaveLength(3);
    await button.click();
    await expect.poll(() => fakeCore.callsOf("plugin:updater|check")).toHaveLength(4);
  });

  test("the lock wins over the setting", async ({ page, fakeCore }) => {
    await openChecker(page, fakeCore, { locked: true });
    await expect(checker(page)).toHaveText("Update Checking Disabled");
    expect(fakeCore.callsOf("plugin:updater|check")).toHaveLength(0);
  });

  test("a manual check with nothing new shows Up to date for 3 s", async ({ page, fakeCore, report }) => {
    fakeCore.answer("plugin:updater|check", null);
    await stopClockBeforeLoad(page);
    await openChecker(page, fakeCore);
    await expect(checker(page).getByRole("button", { name: "Check for updates" })).toBeVisible();
    await page.clock.runFor(1000);
    await fakeCore.emit("check-for-updates", null);
    await expect(checker(page)).toHaveText("Up to date");
    await page.clock.runFor(2900);
    await expect(checker(page)).toHaveText("Up to date");
    await page.clock.runFor(200);
    await expect(checker(page).getByRole("button", { name: "Check for updates" })).toBeVisible();
    // A failed check is only logged.
    fakeCore.refuse("plugin:updater|check", "the server answered 500");
    await checker(page).getByRole("button", { name: "Check for updates" }).click();
    await expect.poll(() => report.consoleErrors.join("\n")).toContain("Failed to check for updates: the server answered 500");
    await expect(checker(page).getByRole("button", { name: "Check for updates" })).toBeVisible();
    await expect.poll(() => fakeCore.callsOf("plugin:updater|check")).toHaveLength(3);
  });

  test("portable: the dialog instead of a download, browse or installer variant", async ({ page, fakeCore }) => {
    fakeCore.answer("is_portable", true);
    fakeCore.answer("plugin:opener|open_url", null);
    // On Linux, and on Windows with a manifest that names no Windows installer: the product site.
    fakeCore.answer("plugin:updater|check", update());
    await openChecker(page, fakeCore);
    await checker(page).getByRole("button", { name: "Update available" }).click();
    const dialog = page.getByRole("dialog", { name: "Manual update required" });
    await expect(dialog).toContainText("Download the latest version from korva.example");
    await page.screenshot({ path: join(SHOTS, "updater-portable-browse.png") });
    await dialog.getByRole("button", { name: "Open korva.example" }).click();
    await expect(dialog).toHaveCount(0);
    await expect.poll(() => fakeCore.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://korva.example"]);
    expect(fakeCore.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
    // Close leaves without opening anything.
    await checker(page).getByRole("button", { name: "Update available" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Close" }).click();
    await expect.poll(() => fakeCore.callsOf("plugin:opener|open_url")).toHaveLength(1);
  });

  for (const [name, raw, expected] of [
    ["no Windows entry", LINUX_MANIFEST, "https://korva.example"],
    ["an entry without a text url", { platforms: { "windows-x86_64-nsis": { url: 7 } } }, "https://korva.example"],
    ["no platforms", { version: "0.11.2" }, "https://korva.example"],
    [
      "the installer entry",
      { platforms: { "windows-x86_64-nsis": { url: "https://r.example/korva-setup.exe" } } },
      "https://r.example/korva-setup.exe",
    ],
  ] as const) {
    test(`portable on Windows, ${name}`, async ({ page, fakeCore }) => {
      fakeCore.answer("is_portable", true);
      fakeCore.answer("plugin:opener|open_url", null);
      fakeCore.answer("plugin:updater|check", update(raw));
      await openChecker(page, fakeCore, { os: { platform: "windows", type: "Windows_NT", arch: "x86_64" } });
      await checker(page).getByRole("button", { name: "Update available" }).click();
      const dialog = page.getByRole("dialog", { name: "Manual update required" });
      const installer = expected !== "https://korva.example";
      await dialog.getByRole("button", { name: installer ? "Download installer" : "Open korva.example" }).click();
      await expect.poll(() => fakeCore.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual([expected]);
    });
  }
});

async function footerBox(page: Page) {
  const box = await page.locator("footer").boundingBox();
  return box ?? undefined;
}

// ---------------------------------------------------------------------------
// Against korva-ipc and a loopback HTTPS release server.

type Release = {
  dir: string;
  caFile: string;
  pubkey: string;
  otherPubkey: string;
  server: Server;
  port: number;
  /** The paths asked for, in order. */
  requests: string[];
};

function sh(program: string, args: string[]) {
  execFileSync(program, args, { stdio: "ignore" });
}

function signWith(dir: string, key: string, file: string, comment: string): string {
  sh("minisign", ["-S", "-s", join(dir, `${key}.key`), "-m", file, "-x", `${file}.minisig`, "-t", comment]);
  return readFileSync(`${file}.minisig`, "utf8");
}

async function startRelease(routes: Map<string, Buffer | string>): Promise<Release> {
  const dir = mkdtempSync(join(tmpdir(), "korva-release-"));
  const at = (f: string) => join(dir, f);
  sh("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=korva test CA",
    "-keyout", at("ca.key"), "-out", at("ca.pem")]);
  sh("openssl", ["req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
    "-keyout", at("server.key"), "-out", at("server.csr")]);
  writeFileSync(at("server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  sh("openssl", ["x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
    "-CAcreateserial", "-days", "2", "-extfile", at("server.ext"), "-out", at("server.pem")]);
  for (const key of ["release", "other"]) {
    sh("minisign", ["-G", "-f", "-W", "-p", at(`${key}.pub`), "-s", at(`${key}.key`)]);
  }
  const requests: string[] = [];
  const server = createServer({ key: readFileSync(at("server.key")), cert: readFileSync(at("server.pem")) }, (req, res) => {
    requests.push(req.url ?? "");
    const body = routes.get(req.url ?? "");
    if (body === undefined) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Length": Buffer.byteLength(body) }).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as { port: number }).port;
  return {
    dir,
    caFile: at("ca.pem"),
    pubkey: readFileSync(at("release.pub")).toString("base64"),
    otherPubkey: readFileSync(at("other.pub")).toString("base64"),
    server,
    port,
    requests,
  };
}

test.describe("on korva-ipc with a loopback release server", () => {
  const routes = new Map<string, Buffer | string>();
  let release: Release;
  const pkg = Buffer.alloc(300_000, 7);

  test.beforeAll(async () => {
    release = await startRelease(routes);
    writeFileSync(join(release.dir, "korva.tar.gz"), pkg);
    routes.set("/korva-0.11.2.tar.gz", pkg);
  });
  test.afterAll(async () => {
    await new Promise((resolve) => release.server.close(resolve));
    rmSync(release.dir, { recursive: true, force: true });
  });

  const serveManifest = (version: string, url: string, signature: string) =>
    routes.set(
      "/latest.json",
      JSON.stringify({
        version,
        notes: "Notes",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { "linux-x86_64": { url, signature: Buffer.from(signature).toString("base64") } },
      }),
    );
  const packageUrl = () => `https://127.0.0.1:${release.port}/korva-0.11.2.tar.gz`;

  async function pointAtRelease(core: RealCore, pubkey = release.pubkey) {
    await core.sim("updater_source", {
      endpoint: `https://127.0.0.1:${release.port}/latest.json`,
      pubkey,
      ca_file: release.caFile,
    });
  }

  async function open(page: Page, realCore: RealCore, pubkey = release.pubkey) {
    await pointAtRelease(realCore, pubkey);
    await realCore.attach(page, "main");
    await page.goto(PAGE, { waitUntil: "networkidle" });
  }

  // The main page is loaded anew after its page process ended (and its window
  // may be built again): a new page in the same run, which must not reach the
  // release server again at each load.
  test("the check at opening is made once per run: a page loaded again does not check; the event, a click and a fresh start do", async ({
    page,
    realCore,
    browserContext,
  }) => {
    serveManifest("0.11.1", packageUrl(), signWith(release.dir, "release", join(release.dir, "korva.tar.gz"), "c"));
    const manifestReads = () => release.requests.filter((path) => path === "/latest.json").length;
    const asked = (core: RealCore) => core.calls.filter((c) => c.command === "take_start_update_check").length;
    const before = manifestReads();
    await open(page, realCore);
    const button = checker(page).getByRole("button", { name: "Check for updates" });
    await expect(button).toBeVisible();
    // The button shows before the core has reached the release server.
    await expect.poll(manifestReads).toBe(before + 1);
    for (let load = 2; load <= 4; load++) {
      await page.reload({ waitUntil: "networkidle" });
      await expect(button).toBeVisible();
      await expect.poll(() => asked(realCore)).toBe(load);
      expect(manifestReads(), `reads after load ${load}`).toBe(before + 1);
    }
    await page.waitForTimeout(300);
    expect(manifestReads()).toBe(before + 1);

    await button.click();
    await expect(checker(page)).toHaveText("Up to date");
    expect(manifestReads()).toBe(before + 2);
    expect((await realCore.call("trigger_update_check")).ok).toBe(true);
    await expect.poll(manifestReads).toBe(before + 3);

    // A new run over another data folder checks when its page opens.
    const dir = mkdtempSync(join(tmpdir(), "korva-web-data-"));
    const ipc = new KorvaIpc(required("KORVA_IPC"), dir);
    try {
      const fresh = new RealCore(ipc);
      await pointAtRelease(fresh);
      const second = await browserContext.newPage();
      await fresh.attach(second, "main");
      await second.goto(PAGE, { waitUntil: "networkidle" });
      await expect(checker(second).getByRole("button", { name: "Check for updates" })).toBeVisible();
      await expect.poll(manifestReads).toBe(before + 4);
      await second.close();
    } finally {
      await ipc.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a signed 0.11.2 is downloaded, verified, recorded and followed by a restart", async ({ page, realCore }) => {
    serveManifest("0.11.2", packageUrl(), signWith(release.dir, "release", join(release.dir, "korva.tar.gz"), "file:korva.tar.gz"));
    await open(page, realCore);
    await checker(page).getByRole("button", { name: "Update available" }).click();
    await expect.poll(() => realCore.sim("process_restarts"), { timeout: 15_000 }).toBe(1);
    const installed = (await realCore.sim("updates_installed")) as { version: string; target: string; file: string; size: number }[];
    expect(installed).toHaveLength(1);
    expect(installed[0]).toMatchObject({ version: "0.11.2", target: "linux-x86_64", size: pkg.length });
    expect(readFileSync(installed[0].file).equals(pkg)).toBe(true);
  });

  const refusals: [string, () => void, string][] = [
    ["an http address", () => serveManifest("0.11.2", `http://127.0.0.1:${release.port}/korva-0.11.2.tar.gz`,
      signWith(release.dir, "release", join(release.dir, "korva.tar.gz"), "c")), "insecure connection"],
    ["a signature of other bytes", () => {
      writeFileSync(join(release.dir, "other.bin"), "other bytes");
      serveManifest("0.11.2", packageUrl(), signWith(release.dir, "release", join(release.dir, "other.bin"), "c"));
    }, "signature does not verify"],
    ["a foreign key's signature", () => serveManifest("0.11.2", packageUrl(),
      signWith(release.dir, "other", join(release.dir, "korva.tar.gz"), "c")), "not with the update key"],
    ["a changed trusted comment", () => serveManifest("0.11.2", packageUrl(),
      signWith(release.dir, "release", join(release.dir, "korva.tar.gz"), "timestamp:1").replace("timestamp:1", "timestamp:2")), "trusted comment does not verify"],
  ];
  for (const [name, serve, why] of refusals) {
    test(`${name} is refused and installs nothing`, async ({ page, realCore, report }) => {
      serve();
      await open(page, realCore);
      await checker(page).getByRole("button", { name: "Update available" }).click();
      await expect.poll(() => report.consoleErrors.join("\n"), { timeout: 15_000 }).toMatch(new RegExp(`Failed to install update: .*${why}`));
      await expect(checker(page).getByRole("button", { name: "Update available" })).toBeVisible();
      expect(await realCore.sim("updates_installed")).toEqual([]);
      expect(await realCore.sim("process_restarts")).toBe(0);
    });
  }

  test("a release not above 0.11.1 is no update", async ({ page, realCore }) => {
    serveManifest("0.11.1", packageUrl(), signWith(release.dir, "release", join(release.dir, "korva.tar.gz"), "c"));
    await open(page, realCore);
    await checker(page).getByRole("button", { name: "Check for updates" }).click();
    await expect(checker(page)).toHaveText("Up to date");
    expect(await realCore.sim("updates_installed")).toEqual([]);
  });
});

// The policy really guards the pages: what a page did not ship is refused, and
// no address reaches past the table.
import { ORIGIN, expect, test } from "./support/host";

test("an inline script or an unhashed inline style is refused", async ({ page, report }) => {
  await page.goto(ORIGIN + "/src/korva/popup/index.html", { waitUntil: "networkidle" });
  const outcome = await page.evaluate(async () => {
    const script = document.createElement("script");
    script.textContent = "window.__ran = true;";
    document.head.append(script);
    const style = document.createElement("style");
    style.textContent = "body { margin: 17px !important; }";
    document.head.append(style);
    await new Promise((r) => setTimeout(r, 100));
    return {
      ran: (window as unknown as { __ran?: boolean }).__ran ?? false,
      margin: getComputedStyle(document.body).margin,
    };
  });
  expect(outcome.ran).toBe(false);
  expect(outcome.margin).toBe("0px");
  await expect.poll(() => report.violations.length).toBeGreaterThanOrEqual(2);
  expect(report.violations.some((v) => v.startsWith("script-src"))).toBe(true);
  expect(report.violations.some((v) => v.startsWith("style-src"))).toBe(true);
});

test("a page cannot be framed and addresses outside the table get the main page", async ({ page, ipc }) => {
  for (const path of ["/history", "/../../etc/passwd", "/assets/..%2F..%2Fetc%2Fpasswd", "/%5C..%5Cindex.html"]) {
    const served = await ipc.serve(path);
    expect(served.status).toBe(200);
    expect(served.headers["Content-Type"]).toBe("text/html");
    expect(Buffer.from(served.body, "base64").toString()).toContain("<title>korva</title>");
  }
  await page.goto(ORIGIN + "/", { waitUntil: "networkidle" });
  const framed = await page.evaluate(async () => {
    const frame = document.createElement("iframe");
    frame.src = "/src/overlay/index.html";
    document.body.append(frame);
    await new Promise((r) => setTimeout(r, 300));
    try {
      return frame.contentDocument?.title ?? null;
    } catch {
      return null;
    }
  });
  expect(framed).not.toBe("Recording Overlay");
});

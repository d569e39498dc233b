// Each window's page loads in Chromium from the executable's table, under its
// policy, without an error or a violation.
import { ORIGIN, WINDOW_PAGES, expect, test } from "./support/host";

for (const { label, path } of WINDOW_PAGES) {
  test(`the ${label} page loads cleanly under its policy`, async ({ page, report, realCore }) => {
    await realCore.attach(page, label);
    const main = await page.goto(ORIGIN + path, { waitUntil: "networkidle" });
    expect(main?.status()).toBe(200);
    const policy = main?.headers()["content-security-policy"] ?? "";
    expect(policy).toContain("script-src 'self'");
    expect(policy).toContain("frame-ancestors 'none'");

    // The entry script and everything it pulls in came from the table.
    const scripts = report.responses.filter((r) => r.url.endsWith(".js"));
    expect(scripts.length).toBeGreaterThan(1);
    expect(report.responses.filter((r) => r.status !== 200)).toEqual([]);

    const shape = await page.evaluate(() => ({
      doctype: document.doctype?.name,
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      body: [...document.body.children].map((c) => c.id),
      rootFontSize: getComputedStyle(document.documentElement).fontSize,
      htmlOverflow: getComputedStyle(document.documentElement).overflow,
      bodyMargin: getComputedStyle(document.body).margin,
    }));
    expect(shape.doctype).toBe("html");
    expect(shape.lang).toBe("en");
    expect(shape.dir).toBe("ltr");
    expect(shape.body).toEqual(["root"]);
    if (label === "main") {
      // The main page's style sheet applied.
      expect(shape.rootFontSize).toBe("15px");
    } else {
      // The small windows' inline styles applied: their hashes admit them.
      expect(shape.htmlOverflow).toBe("hidden");
      expect(shape.bodyMargin).toBe("0px");
    }

    expect(report.pageErrors).toEqual([]);
    expect(report.consoleErrors).toEqual([]);
    expect(report.violations).toEqual([]);
  });
}

// The product home on the test page e2e/probe/sections54.html?section=korva:
// over the fake core (every call checked against the command surface), once
// on korva-ipc, and screenshots in light, dark and Arabic.
import { join } from "node:path";
import { HOME_PAGE, HOME_SETTINGS, VOICE, openHome, overview } from "./support/home";
import { expect, test } from "./support/host";

const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

type Conversation = {
  id: string;
  app: string;
  title: string;
  language: string;
  source: "chosen" | "detected";
  updated_at: number;
  tone: null | { register: string; address: string | null; language: string; source: "chosen" | "detected" };
};

const conversation = (id: string, language: string, tone: Conversation["tone"] = null, extra: Partial<Conversation> = {}): Conversation => ({
  id,
  app: "Chat",
  title: "With " + id,
  language,
  source: "detected",
  updated_at: 1_700_000_000,
  tone,
  ...extra,
});

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("before the overview arrives only the hero, the shortcuts and the engine show, trying into French", async ({ page, fakeCore }) => {
  let arrive!: (value: unknown) => void;
  fakeCore.answer("korva_get_voice", VOICE);
  const state = { overview: new Promise((r) => (arrive = r)) as unknown };
  await openHome(page, fakeCore, state);
  await expect(page.getByRole("heading", { name: "korva", level: 1 })).toBeVisible();
  await expect(page.getByText("Read and write in any language, right in your apps.")).toBeVisible();
  await expect(page.locator("h3")).toHaveText(["Shortcuts", "Translation engine"]);
  await expect(page.locator("[data-trial]").getByRole("button", { expanded: false }).first()).toHaveText("French");
  arrive(overview({ effective_user_language: "de", user_language: "de" }));
  await expect(page.locator("h3")).toHaveText(["Shortcuts", "Context", "Voice", "Translation engine", "Conversations"]);
  await expect(page.locator("[data-trial]").getByRole("button", { expanded: false }).first()).toHaveText("German");
  await expect(page.getByText("Nothing yet. Read a message with the read shortcut")).toBeVisible();
});

test("my language: the system option names the system language and sends null", async ({ page, fakeCore }) => {
  const state = { overview: overview({ user_language: "fr", effective_user_language: "fr", system_language: "de" }) as unknown };
  fakeCore.answer("korva_set_user_language", ({ language }: Record<string, unknown>) => {
    state.overview = overview({ user_language: language, system_language: "de" });
    return null;
  });
  await openHome(page, fakeCore, state);
  const row = page.locator("[data-setting-row]", { has: page.getByText("My language", { exact: true }) });
  await expect(row.getByRole("button", { expanded: false })).toHaveText("French");
  const reads = fakeCore.callsOf("korva_get_overview").length;
  await row.getByRole("button", { expanded: false }).click();
  await page.getByRole("option", { name: "System language (German)" }).click();
  await expect.poll(() => fakeCore.callsOf("korva_set_user_language").map((c) => c.args)).toEqual([{ language: null }]);
  await expect(row.getByRole("button", { expanded: false })).toHaveText("System language (German)");
  await expect.poll(() => fakeCore.callsOf("korva_get_overview").length).toBe(reads + 1);
});

test("tone options follow each conversation's language and detected tone", async ({ page, fakeCore }) => {
  const state = {
    overview: overview({
      conversations: [
        conversation("fr1", "fr"),
        conversation("ja1", "ja", { register: "formal", address: "honorific", language: "ja", source: "detected" }),
        conversation("de1", "de", { register: "formal", address: "honorific", language: "de", source: "detected" }),
        conversation("sw1", "sw", { register: "casual", address: "familiar", language: "sw", source: "chosen" }, { title: "" }),
      ],
    }) as unknown,
  };
  fakeCore.answer("korva_set_conversation_tone", true);
  await openHome(page, fakeCore, state);
  const tone = (id: string) => page.locator(`[data-conversation=${id}]`).getByRole("button", { expanded: false }).nth(1);
  const optionsOf = async (id: string) => {
    await tone(id).click();
    const texts = await page.getByRole("option").allTextContents();
    await page.keyboard.press("Escape");
    return texts;
  };
  expect(await optionsOf("fr1")).toEqual(["Automatic tone", "Casual (tu)", "Neutral", "Polite (vous)"]);
  expect(await optionsOf("ja1")).toEqual(["Auto: Polite (敬語)", "Casual (タメ口)", "Neutral", "Polite (です・ます)"]);
  expect(await optionsOf("de1")).toEqual(["Auto: Polite (Sie)", "Casual (du)", "Neutral", "Polite (Sie)"]);
  // A language without forms of address, a chosen tone, no title.
  await expect(tone("sw1")).toHaveText("Casual");
  await expect(page.locator("[data-conversation=sw1]")).toContainText("(no title)");
  await expect(page.locator("[data-conversation=sw1]")).toContainText("Chat · detected");

  const reads = fakeCore.callsOf("korva_get_overview").length;
  await tone("fr1").click();
  await page.getByRole("option", { name: "Polite (vous)" }).click();
  await tone("sw1").click();
  await page.getByRole("option", { name: "Automatic tone" }).click();
  await expect.poll(() => fakeCore.callsOf("korva_set_conversation_tone").map((c) => c.args)).toEqual([
    { id: "fr1", register: "formal" },
    { id: "sw1", register: null },
  ]);
  // The tone comes back through the memory event, not a read of its own.
  await expect.poll(() => fakeCore.callsOf("korva_get_overview").length).toBe(reads);
  await fakeCore.emit("korva://memory-changed", null);
  await expect.poll(() => fakeCore.callsOf("korva_get_overview").length).toBe(reads + 1);
});

test("a conversation language outside the built-ins is offered in every conversation's list", async ({ page, fakeCore }) => {
  const state = { overview: overview({ conversations: [conversation("a", "sw"), conversation("b", "fr")] }) as unknown };
  fakeCore.answer("korva_set_conversation_language", true);
  await openHome(page, fakeCore, state);
  const language = (id: string) => page.locator(`[data-conversation=${id}]`).getByRole("button", { expanded: false }).first();
  await expect(language("a")).toHaveText("Swahili");
  await language("b").click();
  await page.getByRole("option", { name: "Swahili" }).click();
  await expect.poll(() => fakeCore.callsOf("korva_set_conversation_language").map((c) => c.args)).toEqual([{ id: "b", language: "sw" }]);
  // My language keeps to the built-ins.
  await page.locator("[data-setting-row]", { has: page.getByText("My language", { exact: true }) }).getByRole("button", { expanded: false }).click();
  await expect(page.getByRole("option", { name: "Swahili" })).toHaveCount(0);
});

test("Forget all clears only on a second click in a row", async ({ page, fakeCore }) => {
  const state = { overview: overview({ conversations: [conversation("a", "fr"), conversation("b", "ja")] }) as unknown };
  fakeCore.answer("korva_clear_conversations", () => {
    state.overview = overview();
    return null;
  });
  fakeCore.answer("korva_forget_conversation", null);
  await openHome(page, fakeCore, state);
  await page.getByRole("button", { name: "Forget all" }).click();
  await expect(page.getByRole("button", { name: "Forget every conversation's language and tone?" })).toBeVisible();
  await page.getByText("Conversations", { exact: true }).click();
  await expect(page.getByRole("button", { name: "Forget all" })).toBeVisible();
  expect(fakeCore.callsOf("korva_clear_conversations")).toHaveLength(0);

  await page.locator("[data-conversation=a]").getByRole("button", { name: "Forget" }).click();
  await expect.poll(() => fakeCore.callsOf("korva_forget_conversation").map((c) => c.args)).toEqual([{ id: "a" }]);

  await page.getByRole("button", { name: "Forget all" }).click();
  await page.getByRole("button", { name: "Forget every conversation's language and tone?" }).click();
  await expect.poll(() => fakeCore.callsOf("korva_clear_conversations")).toHaveLength(1);
  await expect(page.locator("[data-conversations-empty]")).toBeVisible();
});

test("the trial translation: disabled for spaces, one run at a time, both timing lines, errors as the core words them", async ({ page, fakeCore }) => {
  const state = { overview: overview({ effective_user_language: "ja" }) as unknown };
  const answers: Array<(v: unknown) => void> = [];
  fakeCore.answer("korva_test_translation", () => new Promise((r) => answers.push(r)));
  await openHome(page, fakeCore, state);
  const trial = page.locator("[data-trial]");
  const field = trial.getByRole("textbox");
  const translate = trial.getByRole("button", { name: "Translate" });
  await expect(field).toHaveValue("hey, you up for a game tonight? 😄");

  await field.fill("   ");
  await expect(translate).toBeDisabled();
  await field.press("Enter");
  await field.fill("  bonne nuit ");
  await field.press("Enter");
  await expect(trial.getByRole("button", { name: "Translating…" })).toBeDisabled();
  await field.press("Enter");
  await expect.poll(() => fakeCore.callsOf("korva_test_translation").map((c) => c.args)).toEqual([
    { text: "  bonne nuit ", targetLanguage: "ja" },
  ]);
  answers[0]({ text: "おやすみ", source_lang: "fr", target_lang: "ja", provider: "anthropic", model: "haiku", first_token_ms: null, total_ms: 812.6 });
  const result = trial.locator("[data-trial-result]");
  await expect(result.locator("[data-timing]")).toHaveText("anthropic · haiku · done in 813 ms");
  await expect(result.locator("p[lang=ja]")).toHaveText("おやすみ");
  await expect(result).toContainText("Japanese");

  await translate.click();
  await expect(result).toHaveCount(0);
  // The call reaches the core when the machine gets to it.
  await expect.poll(() => answers.length).toBe(2);
  answers[1]({ text: "おやすみ", source_lang: "fr", target_lang: "ja", provider: "anthropic", model: "haiku", first_token_ms: 120.4, total_ms: 500 });
  await expect(result.locator("[data-timing]")).toHaveText("anthropic · haiku · first word in 120 ms · done in 500 ms");

  fakeCore.refuse("korva_test_translation", "Anthropic: the API key was refused (401)");
  await translate.click();
  await expect(trial.getByRole("alert")).toHaveText("Anthropic: the API key was refused (401)");
  await expect(result).toHaveCount(0);
});

test("a trial that sent nothing says why, naming no provider, model or time, in English and French", async ({ page, fakeCore }) => {
  const state = { overview: overview() as unknown };
  const sample = "hey, you up for a game tonight? 😄";
  const unsent = (text: string, source_lang: string | null) =>
    ({ text, source_lang, target_lang: "en", provider: null, model: null, first_token_ms: null, total_ms: 3.4 });
  fakeCore.answer("korva_test_translation", ({ text }: Record<string, unknown>) =>
    unsent(String(text), text === sample ? "en" : null));
  let settings: Record<string, unknown> = {};
  await openHome(page, fakeCore, state);
  fakeCore.answer("get_app_settings", () => ({ ...HOME_SETTINGS, ...settings }));
  const trial = page.locator("[data-trial]");
  const result = trial.locator("[data-trial-result]");

  await trial.getByRole("button", { name: "Translate" }).click();
  await expect(result).toHaveText("Already in English: nothing was sent to the provider. Pick another language to try it.");
  await expect(result).toHaveAttribute("data-trial-unsent", "");
  await expect(result.locator("[data-timing]")).toHaveCount(0);
  await trial.getByRole("textbox").fill("42 :)");
  await trial.getByRole("button", { name: "Translate" }).click();
  await expect(result).toHaveText("Nothing to translate in this text: nothing was sent to the provider.");

  settings = { app_language: "fr" };
  await page.goto(HOME_PAGE, { waitUntil: "networkidle" });
  await trial.getByRole("button", { name: "Traduire" }).click();
  await expect(result).toHaveText("Ce texte est déjà dans cette langue (Anglais) : rien n'a été envoyé au fournisseur. Choisis une autre langue pour l'essayer.");
  expect(fakeCore.callsOf("korva_test_translation").map((c) => c.args)).toEqual([
    { text: sample, targetLanguage: "en" },
    { text: "42 :)", targetLanguage: "en" },
    { text: sample, targetLanguage: "en" },
  ]);
});

test("context switches send their command and read the overview again; a failed change only logs", async ({ page, fakeCore, report }) => {
  const state = { overview: overview() as unknown };
  fakeCore.answer("korva_set_back_translation", ({ enabled }: Record<string, unknown>) => {
    state.overview = overview({ back_translation: enabled });
    return null;
  });
  fakeCore.refuse("korva_set_read_context", "memory locked");
  await openHome(page, fakeCore, state);
  const back = page.getByRole("switch", { name: "Back-translation" });
  await back.locator("xpath=..").click();
  await expect(back).toBeChecked();
  const reads = fakeCore.callsOf("korva_get_overview").length;
  const read = page.getByRole("switch", { name: "Read the conversation on screen" });
  await read.locator("xpath=..").click();
  await expect.poll(() => fakeCore.callsOf("korva_set_read_context").map((c) => c.args)).toEqual([{ enabled: false }]);
  // The refusal comes back whenever the machine gets to it: once it is
  // logged, the page has done all it does with it.
  await expect.poll(() => report.consoleErrors.some((e) => e.includes("Failed to set reading of the conversation:"))).toBe(true);
  await expect(read).toBeChecked();
  await expect.poll(() => fakeCore.callsOf("korva_get_overview").length).toBe(reads);
});

test("real core: back-translation is stored and read back after the memory event", async ({ page, realCore }) => {
  await realCore.attach(page, "main");
  await page.goto(HOME_PAGE, { waitUntil: "networkidle" });
  const back = page.getByRole("switch", { name: "Back-translation" });
  await expect(back).toBeVisible();
  const before = await back.isChecked();
  await back.locator("xpath=..").click();
  await expect.poll(() => realCore.calls.some((c) => c.command === "korva_set_back_translation")).toBe(true);
  await expect(back).toBeChecked({ checked: !before });
  const stored = await realCore.call("korva_get_overview");
  expect((stored.value as { back_translation: boolean }).back_translation).toBe(!before);
});

test("real core: with nothing listening at the provider, the sample into English sends nothing and says so, into French it fails", async ({ page, realCore }) => {
  for (const [command, args] of [
    ["set_post_process_provider", { providerId: "custom" }],
    ["change_post_process_base_url_setting", { providerId: "custom", baseUrl: "http://127.0.0.1:1/v1" }],
    ["change_post_process_api_key_setting", { providerId: "custom", apiKey: "sk-nobody-home" }],
    ["change_post_process_model_setting", { providerId: "custom", model: "m1" }],
    ["korva_set_user_language", { language: "en" }],
  ] as const) expect((await realCore.call(command, args)).ok, command).toBe(true);
  await realCore.attach(page, "main");
  await page.goto(HOME_PAGE, { waitUntil: "networkidle" });
  const trial = page.locator("[data-trial]");
  const result = trial.locator("[data-trial-result]");
  await expect(trial.getByRole("button", { expanded: false }).first()).toHaveText("English");
  await trial.getByRole("button", { name: "Translate" }).click();
  await expect(result).toHaveText("Already in English: nothing was sent to the provider. Pick another language to try it.");
  await expect(result.locator("[data-timing]")).toHaveCount(0);

  await trial.getByRole("button", { expanded: false }).first().click();
  await page.getByRole("option", { name: "French" }).click();
  await trial.getByRole("button", { name: "Translate" }).click();
  await expect(trial.getByRole("alert")).toHaveText("No answer from the translation service. Check your connection.");
  await expect(result).toHaveCount(0);
});

test("screenshots in light, dark and Arabic", async ({ page, fakeCore }) => {
  await page.setViewportSize({ width: 720, height: 600 });
  const state = {
    overview: overview({
      conversations: [
        conversation("a", "fr", { register: "casual", address: "familiar", language: "fr", source: "detected" }, { title: "Weekend plans", app: "Discord" }),
        conversation("b", "ja", { register: "formal", address: "polite", language: "ja", source: "chosen" }, { title: "Tanaka-san", app: "Slack", source: "chosen" }),
      ],
    }) as unknown,
  };
  fakeCore.answer("korva_test_translation", {
    text: "今夜ゲームする？😄",
    source_lang: "en",
    target_lang: "ja",
    provider: "anthropic",
    model: "claude-haiku",
    first_token_ms: 240,
    total_ms: 910,
  });
  let settings: Record<string, unknown> = {};
  for (const [name, extra] of [
    ["light", { theme: "light" }],
    ["dark", { theme: "dark" }],
    ["arabic", { theme: "light", app_language: "ar" }],
  ] as const) {
    settings = extra;
    if (name === "light") {
      await openHome(page, fakeCore, state, extra);
      fakeCore.answer("get_app_settings", () => ({ ...HOME_SETTINGS, ...settings }));
    } else await page.goto(HOME_PAGE, { waitUntil: "networkidle" });
    if (name === "arabic") await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
    await page.locator("[data-trial]").getByRole("button", { name: /Translate|ترجم/ }).click();
    await expect(page.locator("[data-trial-result]")).toBeVisible();
    // In the dark the result card is pure black, ringed in the line colour.
    await expect(page.locator("[data-trial-result]")).toHaveCSS("background-color", name === "dark" ? "rgb(0, 0, 0)" : "rgb(17, 17, 17)");
    await page.screenshot({ path: join(SHOTS, `korva-${name}.png`), fullPage: true });
  }
});

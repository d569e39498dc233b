// @vitest-environment happy-dom
import { expect, it } from "vitest";
import { TestHost } from "../support/fake-host";

new TestHost("main", "linux").install();
const { i18n } = await import("../../src/shell/language");
const { modelDisplayDescription, modelDisplayName } = await import("../../src/main/components/model-names");

it.each([
  [{ id: "small", name: "ggml small", description: "own" }, "Whisper Small", "Light and quick. Good for everyday dictation on most computers."],
  [{ id: "breeze-asr", name: "b", description: "own" }, "Breeze ASR", expect.stringContaining("Taiwanese")],
  [{ id: "parakeet-ultra", name: "Parakeet Ultra", description: "Its own words" }, "Parakeet Ultra", "Its own words"],
  [{ id: "small", name: "mine", description: "own", is_custom: true }, "Whisper Small", "Not officially supported"],
])("names %j in the interface language", async (model, name, description) => {
  await i18n.changeLanguage("en");
  const t = i18n.t.bind(i18n);
  expect(modelDisplayName(t, model)).toBe(name);
  expect(modelDisplayDescription(t, model)).toEqual(description);
});

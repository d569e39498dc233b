// @vitest-environment happy-dom
// The welcome step's change of languages: a chosen model that does not hear
// every new language is let go of; one that does is kept.
import { beforeEach, describe, expect, it } from "vitest";
import { TestHost, answering } from "../support/fake-host";

new TestHost("main", "linux").install().answer = answering({ get_app_settings: { app_language: "en" } });
const { onboardingStore } = await import("../../src/main/onboarding/progress");
const { changeLanguages } = await import("../../src/main/onboarding/WelcomeStep");

describe("changing the languages on the welcome step", () => {
  beforeEach(() => onboardingStore.getState().reset(true));

  it.each([
    ["a model that hears them all stays", "parakeet-ultra", ["en", "fr"], "parakeet-ultra"],
    ["a model missing one is let go of", "parakeet-ultra", ["en", "ja"], null],
    ["no model chosen stays so", null, ["ja"], null],
    ["a model the curated list lacks stays", "my-own-model", ["ja"], "my-own-model"],
  ])("%s", (_, modelId, languages, expected) => {
    onboardingStore.getState().set({ modelId, downloadId: modelId });
    changeLanguages(languages);
    expect(onboardingStore.getState()).toMatchObject({ languages, modelId: expected, downloadId: modelId });
  });
});

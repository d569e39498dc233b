// @vitest-environment happy-dom
// The welcome step: its change of languages (a chosen model that does not hear
// every new language is let go of; one that does is kept) and where the focus
// goes when it is shown.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { advance, render, type Rendered } from "../pages/render";

new TestHost("main", "linux").install().answer = answering({ get_app_settings: { app_language: "en" } });
await import("../../src/shell/language");
const { onboardingStore } = await import("../../src/main/onboarding/progress");
const { changeLanguages, WelcomeStep } = await import("../../src/main/onboarding/WelcomeStep");
const { createMainStores, StoresProvider } = await import("../../src/main/stores");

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

describe("the focus when the step is shown", () => {
  let view: Rendered | undefined;
  beforeEach(async () => {
    vi.useFakeTimers();
    onboardingStore.getState().reset(true);
    view = await render(
      <StoresProvider stores={createMainStores()}>
        <WelcomeStep onContinue={() => {}} />
      </StoresProvider>,
    );
  });
  afterEach(async () => {
    await view?.unmount();
    vi.useRealTimers();
  });
  const search = () => view!.container.querySelector<HTMLInputElement>('input[aria-label="Search languages"]');
  const menu = () => view!.container.querySelector<HTMLButtonElement>('button[aria-label="App language"]');

  it("goes to the search", async () => {
    expect(document.activeElement).toBe(document.body);
    await advance(60, vi);
    expect(search()).not.toBeNull();
    expect(document.activeElement).toBe(search());
  });

  it("stays where it was moved before the search took it", async () => {
    menu()!.focus();
    await advance(60, vi);
    expect(document.activeElement).toBe(menu());
  });
});

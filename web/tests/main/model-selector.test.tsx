// @vitest-environment happy-dom
// The footer's model selector over the real model and job stores on a test
// host: its status text and dot, the list, progress, and the switches.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../../src/bindings";
import { TestHost, answering } from "../support/fake-host";
import { advance, click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
const { i18n } = await import("../../src/shell/language");
const { catalogRecord, record } = await import("./model-fixtures");
const selector = await import("../../src/main/footer/ModelSelector");
const { createMainStores, StoresProvider, initializeMainStores } = await import("../../src/main/stores");

const t = i18n.t.bind(i18n);
const argsOf = (command: string) => host.calls.filter((c) => c.command === command).map((c) => c.args);

describe("status text", () => {
  const models = [catalogRecord("whisper-small", { is_downloaded: true }), record({ id: "mine", name: "Mine", is_custom: true })];
  const base = { status: "ready" as const, error: null, shownId: "whisper-small", models, downloadProgress: {}, verifyingModels: {} };
  const progress = (id: string, percentage: number) => ({ model_id: id, downloaded: 0, total: 0, percentage });
  it.each([
    [{}, ["Whisper Small", "ready"]],
    [{ shownId: "nowhere" }, ["Model Ready", "ready"]],
    [{ status: "loading" }, ["Loading Whisper Small...", "loading"]],
    [{ status: "loading", shownId: "nowhere" }, ["Loading...", "loading"]],
    [{ status: "error", error: "broken" }, ["broken", "error"]],
    [{ status: "error" }, ["Model Error", "error"]],
    [{ status: "unloaded", shownId: "nowhere" }, ["Model Unloaded", "unloaded"]],
    [{ status: "none" }, ["No Model - Download Required", "none"]],
    [{ downloadProgress: { a: progress("a", 100.6) } }, ["Downloading 100%", "downloading"]],
    [{ downloadProgress: { a: progress("a", 42.5) } }, ["Downloading 43%", "downloading"]],
    [{ downloadProgress: { a: progress("a", 1), b: progress("b", 2) } }, ["Downloading 2 models...", "downloading"]],
    [{ verifyingModels: { mine: true }, downloadProgress: { a: progress("a", 1) } }, ["Verifying Mine...", "verifying"]],
    [{ verifyingModels: { "language-detector": true } }, ["Verifying...", "verifying"]],
    [{ verifyingModels: { mine: true, "whisper-small": true } }, ["Verifying...", "verifying"]],
  ] as const)("%j reads %j", (over, [text, dot]) => {
    expect(selector.modelStatusText(t, { ...base, ...over } as never)).toEqual({ text, dot });
  });
});

describe("ModelSelector", () => {
  let view: Rendered | null = null;
  let models: ModelInfo[];
  let table: Record<string, unknown>;
  let recording: boolean;
  let current: string;

  beforeEach(async () => {
    await i18n.changeLanguage("en");
    host.calls.length = 0;
    recording = false;
    current = "whisper-small";
    models = [catalogRecord("whisper-small", { is_downloaded: true }), catalogRecord("parakeet-ultra", { is_downloaded: true, supports_streaming: true })];
    table = {
      get_available_models: () => models,
      get_current_model: () => current,
      get_transcription_model_status: "whisper-small",
      is_recording: () => recording,
      set_active_model: (args: { modelId: string }) => void (current = args.modelId),
    };
    host.answer = answering(table);
  });
  afterEach(async () => {
    await view?.unmount();
    view = null;
    vi.useRealTimers();
  });

  async function mount() {
    const stores = createMainStores();
    await initializeMainStores(stores);
    view = await render(
      <StoresProvider stores={stores}>
        <selector.ModelSelector />
      </StoresProvider>,
    );
    await act(async () => {});
    return { stores, container: view.container };
  }
  const text = (c: HTMLElement) => c.querySelector("[data-status-text]")!.textContent;
  const dot = (c: HTMLElement) => c.querySelector("[data-dot]")!.getAttribute("data-dot");

  it("reads the model's state and follows the core's events", async () => {
    const { container } = await mount();
    expect([text(container), dot(container)]).toEqual(["Whisper Small", "ready"]);
    const event = (payload: object) => act(async () => host.deliver("model-state-changed", payload));
    await event({ event_type: "loading_started", model_id: "x" });
    expect([text(container), dot(container)]).toEqual(["Loading Whisper Small...", "loading"]);
    await event({ event_type: "loading_failed", error: null });
    expect(text(container)).toBe("Failed to load model");
    await event({ event_type: "selection_changed" });
    expect(text(container)).toBe("Failed to load model");
    await event({ event_type: "unloaded" });
    expect([text(container), dot(container)]).toEqual(["Whisper Small", "unloaded"]);
  });

  it("with no model selected reads No Model with the error colour", async () => {
    current = "";
    const { container } = await mount();
    expect([text(container), dot(container)]).toEqual(["No Model - Download Required", "none"]);
  });

  it("switches from the list, and reads Failed to switch model when the core refuses", async () => {
    const { container } = await mount();
    await click(container.querySelector("button[aria-haspopup]"));
    const options = [...container.querySelectorAll("[role='option']")];
    expect(options.map((o) => o.textContent)).toEqual([
      expect.stringMatching(/^Whisper Small.*Active$/),
      expect.stringMatching(/^Parakeet UltraStreaming/),
    ]);
    await click(options[1]);
    expect(argsOf("set_active_model")).toEqual([{ modelId: "parakeet-ultra" }]);
    expect(container.querySelector("[role='listbox']")).toBeNull();
    await act(async () => {}); // the status read of the new current model
    expect([text(container), dot(container)]).toEqual(["Parakeet Ultra", "unloaded"]);
    // The pending model's name shows until loading ends.
    await act(async () => host.deliver("model-state-changed", { event_type: "loading_started" }));
    expect(text(container)).toBe("Loading Parakeet Ultra...");

    table.set_active_model = () => {
      throw "no such model";
    };
    await click(container.querySelector("button[aria-haspopup]"));
    await click(container.querySelectorAll("[role='option']")[0]);
    expect([text(container), dot(container)]).toEqual(["Failed to switch model", "error"]);
  });

  it("locks the list while History transcribes", async () => {
    const { container } = await mount();
    await act(async () => host.deliver("transcription-job", { entry_id: 1, status: { state: "queued" } }));
    await click(container.querySelector("button[aria-haspopup]"));
    expect(container.querySelector("[role='listbox']")!.textContent).toContain(
      "You can switch models once History finishes transcribing.",
    );
    await click(container.querySelectorAll("[role='option']")[1]);
    expect(argsOf("set_active_model")).toEqual([]);
  });

  it("shows two downloads as two small bars and their count, without speed", async () => {
    const { container } = await mount();
    const progress = (id: string, percentage: number) =>
      act(async () => host.deliver("model-download-progress", { model_id: id, downloaded: 1, total: 2, percentage, bytes_per_sec: 2097152 }));
    await progress("a", 10);
    expect(container.querySelector("[data-progress-speed]")!.textContent).toBe("2.0MB/s");
    await progress("b", 20);
    expect(text(container)).toBe("Downloading 2 models...");
    expect(container.querySelector("[data-progress='many']")!.textContent).toBe("2 downloading...");
    expect(container.querySelector("[data-progress-speed]")).toBeNull();
  });

  it("switches to a completed download after 500 ms, except the detector, while recording or transcribing", async () => {
    vi.useFakeTimers();
    const { stores } = await mount();
    const complete = (id: string) => act(async () => host.deliver("model-download-complete", id));

    await complete("language-detector");
    await advance(1000, vi);
    recording = true;
    await complete("parakeet-ultra");
    await advance(1000, vi);
    recording = false;
    current = "whisper-small";
    await act(async () => host.deliver("transcription-job", { entry_id: 1, status: { state: "running" } }));
    await complete("parakeet-ultra");
    await advance(1000, vi);
    expect(argsOf("set_active_model")).toEqual([]);

    await act(async () => host.deliver("transcription-job", { entry_id: 1, status: { state: "completed" } }));
    await complete("parakeet-ultra");
    await advance(499, vi);
    expect(argsOf("set_active_model")).toEqual([]);
    await advance(1, vi);
    expect(argsOf("set_active_model")).toEqual([{ modelId: "parakeet-ultra" }]);
    expect(stores.models.getState().currentModel).toBe("parakeet-ultra");
  });
});

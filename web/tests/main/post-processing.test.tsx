// @vitest-environment happy-dom
// The post-processing provider rows and prompt editor over the real settings
// store on a test host that keeps a settings record the commands change.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
const { i18n } = await import("../../src/shell/language");
const pp = await import("../../src/main/sections/postprocessing/PostProcessingSettings");
const { createMainStores, StoresProvider } = await import("../../src/main/stores");

const argsOf = (command: string) => host.calls.filter((c) => c.command === command).map((c) => c.args);
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const provider = (id: string, base_url = "https://" + id + ".example/v1") => ({
  id,
  label: id.toUpperCase(),
  base_url,
  allow_base_url_edit: id === "custom",
  models_endpoint: "/models",
  supports_structured_output: false,
  api_format: "openai" as const,
});

let settings: Record<string, unknown>;
let fetched: Record<string, string[]>;
let view: Rendered | null = null;

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host.calls.length = 0;
  settings = {
    post_process_providers: [provider("openai"), provider("groq"), provider("custom", "")],
    post_process_provider_id: "openai",
    post_process_api_keys: { openai: "sk-old", custom: "" },
    post_process_models: { openai: "gpt-a", custom: "local-m" },
    post_process_prompts: [
      { id: "p1", name: "Tidy", prompt: "Fix: ${output}" },
      { id: "p2", name: "Short", prompt: "Shorten ${output}" },
    ],
    post_process_selected_prompt_id: "p1",
  };
  fetched = { openai: [" gpt-b ", "gpt-a", "", "gpt-b"], groq: ["llama"], custom: ["m1"] };
  const keyed = (field: string, value: string) => (args: Record<string, unknown>) => {
    (settings[field] as Record<string, string>)[args.providerId as string] = args[value] as string;
    return null;
  };
  host.answer = answering({
    get_app_settings: () => structuredClone(settings),
    get_default_settings: {},
    is_update_checks_locked: false,
    check_custom_sounds: { start: false, stop: false },
    set_post_process_provider: (args: Record<string, unknown>) => void (settings.post_process_provider_id = args.providerId),
    fetch_post_process_models: (args: Record<string, unknown>) => fetched[args.providerId as string],
    change_post_process_api_key_setting: keyed("post_process_api_keys", "apiKey"),
    change_post_process_model_setting: keyed("post_process_models", "model"),
    change_post_process_base_url_setting: (args: Record<string, unknown>) => {
      (settings.post_process_providers as { id: string; base_url: string }[]).find((p) => p.id === args.providerId)!.base_url =
        args.baseUrl as string;
      return null;
    },
    change_post_process_api_format_setting: null,
    set_post_process_selected_prompt: (args: Record<string, unknown>) => void (settings.post_process_selected_prompt_id = args.id),
    update_post_process_prompt: null,
    delete_post_process_prompt: null,
    add_post_process_prompt: (args: Record<string, unknown>) => {
      const prompt = { id: "p3", name: args.name, prompt: args.prompt };
      (settings.post_process_prompts as unknown[]).push(prompt);
      return prompt;
    },
  });
});
afterEach(async () => {
  await view?.unmount();
  view = null;
});

async function open(node: React.ReactNode) {
  const stores = createMainStores();
  await stores.settings.getState().initialize();
  view = await render(<StoresProvider stores={stores}>{node}</StoresProvider>);
  await settle();
  return { stores, container: view.container };
}

const field = (label: string) => document.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[aria-label='${label}']`)!;
async function typeInto(element: HTMLInputElement | HTMLTextAreaElement, value: string) {
  await act(async () => {
    const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const leave = (element: HTMLElement) =>
  act(async () => void element.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
const button = (container: HTMLElement, text: string) =>
  [...container.querySelectorAll("button")].find((b) => b.textContent === text)!;

describe("derived values", () => {
  it("falls back for the provider and lists fetched models trimmed, once, with the stored model", () => {
    const v = pp.postProcessView(
      { post_process_providers: [provider("groq")], post_process_models: { groq: "mine" } },
      { groq: [" a ", "", "a", "b"] },
    );
    expect([v.selectedId, v.provider?.id, v.apiFormat, v.apiKey, v.options]).toEqual(["groq", "groq", "openai", "", ["a", "b", "mine"]]);
    expect(pp.postProcessView(null, {}).selectedId).toBe("openai");
  });
});

describe("provider rows", () => {
  it("saves a trimmed key once left, sends nothing for an unchanged key or spaces, and clears an emptied one", async () => {
    await open(<pp.PostProcessingSettingsApi />);
    const key = field("API Key") as HTMLInputElement;
    expect(key.type).toBe("password");
    expect(key.value).toBe("sk-old");
    await leave(key);
    await typeInto(key, "   ");
    await leave(key);
    expect(argsOf("change_post_process_api_key_setting")).toEqual([]);
    await typeInto(key, "  sk-new  ");
    await leave(key);
    await settle();
    expect(argsOf("change_post_process_api_key_setting")).toEqual([{ providerId: "openai", apiKey: "sk-new" }]);
    expect(key.value).toBe("sk-new");
    await typeInto(key, "");
    await leave(key);
    expect(argsOf("change_post_process_api_key_setting")).toHaveLength(2);
  });

  it("fetches models after a switch only for a provider with a key, or the custom one with an address", async () => {
    const { container } = await open(<pp.PostProcessingSettingsApi />);
    const choose = async (label: string) => {
      await click(container.querySelector("button[aria-haspopup='listbox']"));
      await click([...container.querySelectorAll("[role='option']")].find((o) => o.textContent === label)!);
      await settle();
    };
    await choose("GROQ");
    expect(argsOf("fetch_post_process_models")).toEqual([]);
    expect((field("Model") as HTMLInputElement).placeholder).toBe("Type a model name");
    await choose("OPENAI");
    expect(argsOf("fetch_post_process_models")).toEqual([{ providerId: "openai" }]);
    await choose("CUSTOM");
    expect(argsOf("fetch_post_process_models")).toHaveLength(1); // no address yet
    expect(field("Base URL")).not.toBeNull();
  });

  it("a new base URL empties the provider's model and options; the format keeps the model", async () => {
    settings.post_process_provider_id = "custom";
    const { stores } = await open(<pp.PostProcessingSettingsApi />);
    stores.settings.getState().setPostProcessModelOptions("custom", ["m1", "m2"]);
    const url = field("Base URL") as HTMLInputElement;
    await typeInto(url, "  ");
    await leave(url);
    expect(argsOf("change_post_process_base_url_setting")).toEqual([]);
    await typeInto(url, " http://localhost:8080/v1 ");
    await leave(url);
    await settle();
    expect(argsOf("change_post_process_base_url_setting")).toEqual([{ providerId: "custom", baseUrl: "http://localhost:8080/v1" }]);
    expect(argsOf("change_post_process_model_setting")).toEqual([{ providerId: "custom", model: "" }]);
    expect(stores.settings.getState().postProcessModelOptions.custom).toEqual([]);

    (settings.post_process_models as Record<string, string>).custom = "kept";
    await act(async () => stores.settings.getState().refreshSettings());
    stores.settings.getState().setPostProcessModelOptions("custom", ["m1"]);
    await act(async () => stores.settings.getState().updatePostProcessApiFormat("custom", "anthropic"));
    expect(stores.settings.getState().postProcessModelOptions.custom).toEqual([]);
    expect((field("Model") as HTMLInputElement).value).toBe("kept");
  });

  // The emptied model is what a trial translation then reports as missing:
  // the field says why it is empty, in the page's language, until a model is
  // saved again; a provider whose model is set, or one never emptied, says nothing.
  it.each([
    ["en", "The base URL changed, so the model “local-m” was cleared: choose one this server offers."],
    ["fr", "L'URL de base a changé, donc le modèle « local-m » a été retiré : choisis-en un que ce serveur propose."],
  ])("in %s a base URL change that empties the model says so under the field", async (language, note) => {
    await i18n.changeLanguage(language);
    settings.post_process_provider_id = "custom";
    const { container } = await open(<pp.PostProcessingSettingsApi />);
    const shown = () => container.querySelector("[data-model-cleared]")?.textContent ?? null;
    expect(shown()).toBeNull();
    const url = document.querySelector<HTMLInputElement>("input[type='url']")!;
    await typeInto(url, "http://localhost:8080/v1");
    await leave(url);
    await settle();
    expect(argsOf("change_post_process_model_setting")).toEqual([{ providerId: "custom", model: "" }]);
    expect(shown()).toBe(note);
    expect(container.querySelector("[data-model-cleared]")?.getAttribute("role")).toBe("status");

    // A second address while the field is empty still names the model it held.
    await typeInto(url, "http://localhost:9090/v1");
    await leave(url);
    await settle();
    expect(shown()).toBe(note);

    const choose = async (label: string) => {
      await click(container.querySelector("button[aria-haspopup='listbox']"));
      await click([...container.querySelectorAll("[role='option']")].find((o) => o.textContent === label)!);
      await settle();
    };
    await choose("OPENAI");
    expect(shown()).toBeNull();
    await choose("CUSTOM");
    expect(shown()).toBe(note);

    const model = field(language === "en" ? "Model" : "Modèle") as HTMLInputElement;
    await act(async () => model.focus());
    await typeInto(model, "m9");
    await click([...container.querySelectorAll("[role='option']")].find((o) => o.textContent?.includes("m9"))!);
    await settle();
    expect((settings.post_process_models as Record<string, string>).custom).toBe("m9");
    expect(shown()).toBeNull();

    // A model emptied on purpose leaves a new address nothing to say.
    await click(container.querySelector(`button[aria-label='${i18n.t("common.clear")}']`));
    await settle();
    expect((settings.post_process_models as Record<string, string>).custom).toBe("");
    await typeInto(url, "http://localhost:7070/v1");
    await leave(url);
    await settle();
    expect(shown()).toBeNull();
  });

  it("offers the stored model beside the fetched ones and takes a typed name", async () => {
    const { container } = await open(<pp.PostProcessingSettingsApi />);
    await click(container.querySelector("button[aria-label='Refresh models']"));
    await settle();
    const model = field("Model") as HTMLInputElement;
    await act(async () => model.focus());
    expect([...container.querySelectorAll("[role='option']")].map((o) => o.textContent)).toEqual(["gpt-b", "gpt-a"]);
    await typeInto(model, " my-own ");
    expect([...container.querySelectorAll("[role='option']")].map((o) => o.textContent)).toEqual(['Use "my-own"']);
    await click(container.querySelector("[role='option']"));
    await settle();
    expect(argsOf("change_post_process_model_setting")).toEqual([{ providerId: "openai", model: "my-own" }]);
  });
});

describe("prompts", () => {
  it("keeps Update Prompt off when only surrounding spaces change, and updates trimmed texts", async () => {
    const { container } = await open(<pp.PostProcessingSettingsPrompts />);
    const update = button(container, "Update Prompt");
    expect(update.disabled).toBe(true);
    await typeInto(container.querySelector("input")!, "  Tidy  ");
    expect(update.disabled).toBe(true);
    await typeInto(container.querySelector("textarea")!, "Fix well: ${output}  ");
    expect(update.disabled).toBe(false);
    await click(update);
    await settle();
    expect(argsOf("update_post_process_prompt")).toEqual([{ id: "p1", name: "Tidy", prompt: "Fix well: ${output}" }]);
  });

  it("creates a prompt, selects it and shows it in the editor; Delete is off with one prompt", async () => {
    settings.post_process_prompts = [{ id: "p1", name: "Tidy", prompt: "Fix: ${output}" }];
    const { container } = await open(<pp.PostProcessingSettingsPrompts />);
    expect(button(container, "Delete Prompt").disabled).toBe(true);
    await click(button(container, "Create New Prompt"));
    expect(container.querySelector("input")!.value).toBe("");
    expect(button(container, "Create Prompt").disabled).toBe(true);
    await typeInto(container.querySelector("input")!, " Polite ");
    await typeInto(container.querySelector("textarea")!, " Be kind: ${output} ");
    await click(button(container, "Create Prompt"));
    await settle();
    expect(argsOf("add_post_process_prompt")).toEqual([{ name: "Polite", prompt: "Be kind: ${output}" }]);
    expect(argsOf("set_post_process_selected_prompt")).toEqual([{ id: "p3" }]);
    expect(button(container, "Update Prompt")).toBeDefined();
    expect(container.querySelector("input")!.value).toBe("Polite");
  });
});



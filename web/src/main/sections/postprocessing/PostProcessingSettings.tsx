// The "Post Process" section: the shortcut that dictates with the language
// model's rewrite, the provider with its address, format, key and model, and
// the prompts with the one in use. Everything goes through the settings store.
import { useEffect, useState, type ReactNode } from "react";
import { Trans, useTranslation } from "react-i18next";
import { commands, type LLMPrompt, type PostProcessApiFormat, type PostProcessProvider } from "../../../bindings";
import { Button, Dropdown, SettingContainer, SettingsGroup, TextArea, TextInput } from "../../components";
import { useSettings } from "../../stores";
import { ApiKeyField, BaseUrlField, ModelSelect, Select } from "./fields";

const APPLE = "apple_intelligence";

/** The values the page derives from the post_process_ settings. */
export function postProcessView(settings: Record<string, unknown> | null, fetched: Record<string, string[]>) {
  const providers = (settings?.post_process_providers as PostProcessProvider[] | undefined) ?? [];
  const selectedId = (settings?.post_process_provider_id as string | undefined) || providers[0]?.id || "openai";
  const provider = providers.find((p) => p.id === selectedId) ?? providers[0];
  const keys = (settings?.post_process_api_keys as Record<string, string> | undefined) ?? {};
  const models = (settings?.post_process_models as Record<string, string> | undefined) ?? {};
  const model = models[selectedId] ?? "";
  const options: string[] = [];
  for (const raw of fetched[selectedId] ?? []) {
    const name = raw.trim();
    if (name !== "" && !options.includes(name)) options.push(name);
  }
  if (model.trim() !== "" && !options.includes(model)) options.push(model);
  const prompts = (settings?.post_process_prompts as LLMPrompt[] | undefined) ?? [];
  const selectedPromptId = (settings?.post_process_selected_prompt_id as string | null | undefined) ?? null;
  return {
    providers,
    selectedId,
    provider,
    custom: selectedId === "custom",
    baseUrl: provider?.base_url ?? "",
    apiFormat: (provider?.api_format ?? "openai") as PostProcessApiFormat,
    apiKey: keys[selectedId] ?? "",
    model,
    options,
    prompts,
    selectedPrompt: prompts.find((p) => p.id === selectedPromptId) ?? null,
  };
}

/** The provider block (also the product home page's "Translation engine" group). */
export function PostProcessingSettingsApi({ grouped = true }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const s = useSettings();
  const view = postProcessView(s.settings, s.postProcessModelOptions);
  const [appleUnavailable, setAppleUnavailable] = useState(false);
  const id = view.selectedId;

  const chooseProvider = async (next: string) => {
    setAppleUnavailable(false);
    if (next === view.selectedId) return;
    if (next === APPLE) {
      try {
        if (!(await commands.checkAppleIntelligenceAvailable())) setAppleUnavailable(true);
      } catch {
        setAppleUnavailable(true);
      }
    }
    // The key as stored before the change decides whether the new provider's models can be asked for.
    const keyBefore = ((s.settings?.post_process_api_keys as Record<string, string> | undefined) ?? {})[next] ?? "";
    const target = view.providers.find((p) => p.id === next);
    await s.setPostProcessProvider(next);
    if (next === APPLE) return;
    const canFetch = next === "custom" ? (target?.base_url ?? "").trim() !== "" : keyBefore.trim() !== "";
    if (canFetch) await s.fetchPostProcessModels(next);
  };

  const fetching = s.isUpdating("post_process_models_fetch:" + id);
  const apple = id === APPLE;
  // An empty model is what a trial translation then reports; the field says why it is empty.
  const cleared = view.model.trim() === "" ? s.postProcessModelCleared[id] : undefined;
  return (
    <>
      <SettingContainer
        title={t("settings.postProcessing.api.provider.title")}
        description={t("settings.postProcessing.api.provider.description")}
        grouped={grouped}
      >
        <Dropdown
          options={view.providers.map((p) => ({ value: p.id, label: p.label }))}
          selectedValue={id}
          onSelect={(value) => void chooseProvider(value)}
          disabled={s.isUpdating("post_process_provider_id")}
        />
      </SettingContainer>
      {apple && appleUnavailable && (
        <div role="alert" className="mx-4 my-2 rounded-md border border-error bg-error-wash px-3 py-2 text-sm">
          {t("settings.postProcessing.api.appleIntelligence.unavailable")}
        </div>
      )}
      {!apple && view.custom && (
        <SettingContainer
          title={t("settings.postProcessing.api.apiFormat.title")}
          description={t("settings.postProcessing.api.apiFormat.description")}
          grouped={grouped}
        >
          <Select
            options={(["openai", "anthropic"] as const).map((value) => ({
              value,
              label: t("settings.postProcessing.api.apiFormat.options." + value),
            }))}
            value={view.apiFormat}
            disabled={s.isUpdating("post_process_api_format:" + id)}
            onChange={(value) => {
              if (value !== view.apiFormat) void s.updatePostProcessApiFormat(id, value as PostProcessApiFormat);
            }}
          />
        </SettingContainer>
      )}
      {!apple && view.custom && (
        <SettingContainer
          title={t("settings.postProcessing.api.baseUrl.title")}
          description={t("settings.postProcessing.api.baseUrl.description")}
          grouped={grouped}
        >
          <BaseUrlField
            label={t("settings.postProcessing.api.baseUrl.title")}
            stored={view.baseUrl}
            placeholder={t(
              view.apiFormat === "anthropic"
                ? "settings.postProcessing.api.baseUrl.placeholderAnthropic"
                : "settings.postProcessing.api.baseUrl.placeholder",
            )}
            disabled={s.isUpdating("post_process_base_url:" + id)}
            onSave={(url) => void s.updatePostProcessBaseUrl(id, url)}
          />
        </SettingContainer>
      )}
      {!apple && (
        <SettingContainer
          title={t("settings.postProcessing.api.apiKey.title")}
          description={t("settings.postProcessing.api.apiKey.description")}
          grouped={grouped}
        >
          <ApiKeyField
            label={t("settings.postProcessing.api.apiKey.title")}
            stored={view.apiKey}
            placeholder={t("settings.postProcessing.api.apiKey.placeholder")}
            disabled={s.isUpdating("post_process_api_key:" + id)}
            onSave={(key) => void s.updatePostProcessApiKey(id, key)}
          />
        </SettingContainer>
      )}
      {!apple && (
        <SettingContainer
          title={t("settings.postProcessing.api.model.title")}
          description={t(
            view.custom
              ? "settings.postProcessing.api.model.descriptionCustom"
              : "settings.postProcessing.api.model.descriptionDefault",
          )}
          layout="stacked"
          grouped={grouped}
        >
          <div className="flex items-center gap-2">
            <ModelSelect
              label={t("settings.postProcessing.api.model.title")}
              options={view.options}
              value={view.model}
              placeholder={t(
                view.options.length > 0
                  ? "settings.postProcessing.api.model.placeholderWithOptions"
                  : "settings.postProcessing.api.model.placeholderNoOptions",
              )}
              disabled={s.isUpdating("post_process_model:" + id)}
              loading={fetching}
              onSelect={(value) => void s.updatePostProcessModel(id, value)}
              onClear={() => void s.updatePostProcessModel(id, "")}
              onCreate={(value) => void s.updatePostProcessModel(id, value)}
            />
            <RefreshButton
              label={t("settings.postProcessing.api.model.refreshModels")}
              spinning={fetching}
              onClick={() => void s.fetchPostProcessModels(id)}
            />
          </div>
          {cleared !== undefined && (
            <p role="status" className="mt-2 text-xs text-ink-2" data-model-cleared="">
              {t("settings.postProcessing.api.model.clearedByBaseUrl", { model: cleared })}
            </p>
          )}
        </SettingContainer>
      )}
    </>
  );
}

function RefreshButton({ label, spinning, onClick }: { label: string; spinning: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={spinning}
      onClick={onClick}
      className="inline-flex items-center justify-center w-[40px] h-[40px] shrink-0 rounded-md border border-line bg-wash hover:border-logo-primary disabled:opacity-50 disabled:cursor-not-allowed"
    >
      <svg
        width="16"
        height="16"
        viewBox="0 0 16 16"
        aria-hidden="true"
        focusable="false"
        className={spinning ? "animate-spin motion-reduce:animate-none" : undefined}
      >
        <path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      </svg>
    </button>
  );
}

export function PostProcessingSettingsPrompts() {
  const { t } = useTranslation();
  const s = useSettings();
  const view = postProcessView(s.settings, s.postProcessModelOptions);
  const selected = view.selectedPrompt;
  const [creating, setCreating] = useState(false);
  const [label, setLabel] = useState("");
  const [instructions, setInstructions] = useState("");

  // Outside create mode the fields follow the selected prompt and its stored texts.
  useEffect(() => {
    if (creating) return;
    setLabel(selected?.name ?? "");
    setInstructions(selected?.prompt ?? "");
  }, [creating, selected?.id, selected?.name, selected?.prompt]);

  const filled = label.trim() !== "" && instructions.trim() !== "";
  const changed =
    selected !== null && (label.trim() !== selected.name || instructions.trim() !== selected.prompt.trim());

  const update = async () => {
    if (!selected) return;
    try {
      await commands.updatePostProcessPrompt(selected.id, label.trim(), instructions.trim());
      await s.refreshSettings();
    } catch (e) {
      console.error("Failed to update prompt:", e);
    }
  };
  const remove = async () => {
    if (!selected) return;
    try {
      await commands.deletePostProcessPrompt(selected.id);
      await s.refreshSettings();
      setCreating(false);
    } catch (e) {
      console.error("Failed to delete prompt:", e);
    }
  };
  const create = async () => {
    try {
      const result = await commands.addPostProcessPrompt(label.trim(), instructions.trim());
      if (result.status !== "ok") return;
      await s.refreshSettings();
      await s.updateSetting("post_process_selected_prompt_id", result.data.id);
      setCreating(false);
    } catch (e) {
      console.error("Failed to create prompt:", e);
    }
  };

  const editor = (buttons: ReactNode) => (
    <div className="flex flex-col gap-2 mt-2">
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">{t("settings.postProcessing.prompts.promptLabel")}</span>
        <TextInput
          value={label}
          placeholder={t("settings.postProcessing.prompts.promptLabelPlaceholder")}
          onChange={(e) => setLabel(e.target.value)}
        />
      </label>
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">{t("settings.postProcessing.prompts.promptInstructions")}</span>
        <TextArea
          value={instructions}
          placeholder={t("settings.postProcessing.prompts.promptInstructionsPlaceholder")}
          onChange={(e) => setInstructions(e.target.value)}
        />
      </label>
      <p className="text-xs text-ink-2">
        <Trans
          i18nKey="settings.postProcessing.prompts.promptTip"
          components={{ code: <code className="font-mono px-1 rounded bg-wash" /> }}
        />
      </p>
      <div className="flex gap-2">{buttons}</div>
    </div>
  );

  return (
    <SettingContainer
      title={t("settings.postProcessing.prompts.selectedPrompt.title")}
      description={t("settings.postProcessing.prompts.selectedPrompt.description")}
      layout="stacked"
      grouped
    >
      <div className="flex items-center gap-2">
        <Dropdown
          className="flex-1"
          options={view.prompts.map((p) => ({ value: p.id, label: p.name }))}
          selectedValue={selected?.id ?? null}
          placeholder={t(
            view.prompts.length === 0
              ? "settings.postProcessing.prompts.noPrompts"
              : "settings.postProcessing.prompts.selectPrompt",
          )}
          disabled={creating || s.isUpdating("post_process_selected_prompt_id")}
          onSelect={(value) => {
            void s.updateSetting("post_process_selected_prompt_id", value);
            setCreating(false);
          }}
        />
        <Button
          disabled={creating}
          onClick={() => {
            setCreating(true);
            setLabel("");
            setInstructions("");
          }}
        >
          {t("settings.postProcessing.prompts.createNew")}
        </Button>
      </div>
      {creating
        ? editor(
            <>
              <Button disabled={!filled} onClick={() => void create()}>
                {t("settings.postProcessing.prompts.createPrompt")}
              </Button>
              <Button variant="secondary" onClick={() => setCreating(false)}>
                {t("settings.postProcessing.prompts.cancel")}
              </Button>
            </>,
          )
        : selected
          ? editor(
              <>
                <Button disabled={!filled || !changed} onClick={() => void update()}>
                  {t("settings.postProcessing.prompts.updatePrompt")}
                </Button>
                <Button variant="secondary" disabled={view.prompts.length <= 1} onClick={() => void remove()}>
                  {t("settings.postProcessing.prompts.deletePrompt")}
                </Button>
              </>,
            )
          : (
              <div className="mt-2 rounded-md border border-line px-3 py-4 text-sm text-ink-2 text-center">
                {t(
                  view.prompts.length > 0
                    ? "settings.postProcessing.prompts.selectToEdit"
                    : "settings.postProcessing.prompts.createFirst",
                )}
              </div>
            )}
    </SettingContainer>
  );
}

/** The page's three groups; the hotkey row is the General page's shortcut row, given by the caller. */
export function PostProcessingLayout({ hotkey }: { hotkey: ReactNode }) {
  const { t } = useTranslation();
  return (
    <div className="w-full max-w-[48rem] mx-auto flex flex-col gap-4" data-section-page="postprocessing">
      <SettingsGroup title={t("settings.postProcessing.hotkey.title")}>{hotkey}</SettingsGroup>
      <SettingsGroup title={t("settings.postProcessing.api.title")}>
        <PostProcessingSettingsApi />
      </SettingsGroup>
      <SettingsGroup title={t("settings.postProcessing.prompts.title")}>
        <PostProcessingSettingsPrompts />
      </SettingsGroup>
    </div>
  );
}

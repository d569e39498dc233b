// The Advanced section: how the application starts and shows itself, how it
// pastes, how transcripts are cleaned, how much history it keeps, and the
// experimental group. Every row reads and writes through the settings store.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { commands, type ModelUnloadTimeout } from "../../../bindings";
import { osPlatform } from "../../../shell/services";
import { Dropdown, SettingContainer, SettingsGroup, TextInput, ToggleSetting, type DropdownOption } from "../../components";
import { useMainStores, useSettings } from "../../stores";
import { CustomWords } from "./CustomWords";
import { HardwareAccelerationRow, KeyboardImplementationRow, LimitAutoToMyLanguagesRow } from "./ExperimentalRows";
import { HistoryLimit, RecordingRetentionPeriodSelector } from "./HistoryLimit";
import { autoSubmitChanges, autoSubmitValue } from "./values";

type Settings = NonNullable<ReturnType<typeof useSettings>["settings"]>;

/** A boolean key as a switch shows it: the stored value, else the key's shown default. */
function flag(settings: Settings | null, key: string, fallback: boolean): boolean {
  const value = settings?.[key];
  return typeof value === "boolean" ? value : fallback;
}

function text(settings: Settings | null, key: string, fallback: string): string {
  const value = settings?.[key];
  return typeof value === "string" ? value : fallback;
}

/** One switch row over one key. */
function Toggle({ k, fallback, label, description, below }: { k: string; fallback: boolean; label: string; description: string; below?: boolean }) {
  const { settings, isUpdating, updateSetting } = useSettings();
  return (
    <ToggleSetting
      label={label}
      description={description}
      checked={flag(settings, k, fallback)}
      isUpdating={isUpdating(k)}
      onChange={(v) => void updateSetting(k, v)}
      tooltipPosition={below ? "bottom" : "top"}
      grouped
    />
  );
}

/** One dropdown row over one key. */
function Choice({
  k,
  fallback,
  title,
  description,
  options,
  below,
  shown,
}: {
  k: string;
  fallback: string;
  title: string;
  description: string;
  options: DropdownOption[];
  below?: boolean;
  shown?: (stored: string) => string;
}) {
  const { settings, isUpdating, updateSetting } = useSettings();
  const stored = text(settings, k, fallback);
  return (
    <SettingContainer title={title} description={description} tooltipPosition={below ? "bottom" : "top"} grouped>
      <Dropdown
        options={options}
        selectedValue={shown ? shown(stored) : stored}
        disabled={isUpdating(k)}
        onSelect={(v) => void updateSetting(k, v)}
      />
    </SettingContainer>
  );
}

const UNLOAD: ModelUnloadTimeout[] = ["never", "immediately", "min2", "min5", "min10", "min15", "hour1"];

function ModelUnloadRow() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const store = useMainStores().settings;
  const debug = settings?.debug_mode === true;
  const values = debug ? [...UNLOAD, "sec15" as const] : UNLOAD;
  const options = values.map((v) => ({ value: v, label: t("settings.advanced.modelUnload.options." + v) }));
  return (
    <SettingContainer
      title={t("settings.advanced.modelUnload.title")}
      description={t("settings.advanced.modelUnload.description")}
      grouped
    >
      <Dropdown
        options={options}
        selectedValue={text(settings, "model_unload_timeout", "never")}
        onSelect={async (v) => {
          try {
            await commands.setModelUnloadTimeout(v as ModelUnloadTimeout);
          } catch (e) {
            console.error("Failed to update model unload timeout:", e);
            return;
          }
          // The command stored it; the store has no command of its own for this key.
          const current = store.getState().settings;
          if (current) store.getState().setSettings({ ...current, model_unload_timeout: v as ModelUnloadTimeout });
        }}
      />
    </SettingContainer>
  );
}

function pasteMethodOptions(platform: string | null, current: string, t: TFunction): DropdownOption[] {
  const label = (key: string, o?: Record<string, string>) => t("settings.advanced.pasteMethod.options." + key, o ?? {});
  const options: DropdownOption[] = [{ value: "ctrl_v", label: label("clipboard", { modifier: platform === "macos" ? "Cmd" : "Ctrl" }) }];
  if (platform !== "macos") options.push({ value: "direct", label: label("direct") });
  else if (current === "direct") options.push({ value: "direct", label: label("direct"), disabled: true });
  options.push({ value: "none", label: label("none") });
  if (platform === "windows" || platform === "linux")
    options.push(
      { value: "ctrl_shift_v", label: label("clipboardCtrlShiftV") },
      { value: "shift_insert", label: label("clipboardShiftInsert") },
    );
  if (platform === "linux") options.push({ value: "external_script", label: label("externalScript") });
  return options;
}

function TypingToolRow() {
  const { t } = useTranslation();
  const [tools, setTools] = useState<string[]>(["auto"]);
  useEffect(() => {
    let gone = false;
    commands
      .getAvailableTypingTools()
      .then((list) => {
        if (!gone && Array.isArray(list) && list.length > 0) setTools(list);
      })
      .catch((e) => console.error("Failed to load typing tools:", e));
    return () => {
      gone = true;
    };
  }, []);
  return (
    <Choice
      k="typing_tool"
      fallback="auto"
      title={t("settings.advanced.typingTool.title")}
      description={t("settings.advanced.typingTool.description")}
      options={tools.map((tool) => ({ value: tool, label: tool === "auto" ? t("settings.advanced.typingTool.options.auto") : tool }))}
    />
  );
}

function AutoSubmitRow({ platform }: { platform: string | null }) {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const label = (key: string) => t("settings.advanced.autoSubmit.options." + key);
  const options = [
    { value: "off", label: label("off") },
    { value: "enter", label: label("enter") },
    { value: "ctrl_enter", label: label("ctrlEnter") },
    { value: "cmd_enter", label: label(platform === "macos" ? "cmdEnter" : "superEnter") },
  ];
  return (
    <SettingContainer title={t("settings.advanced.autoSubmit.title")} description={t("settings.advanced.autoSubmit.description")} grouped>
      <Dropdown
        options={options}
        selectedValue={autoSubmitValue(settings?.auto_submit, settings?.auto_submit_key)}
        disabled={isUpdating("auto_submit") || isUpdating("auto_submit_key")}
        onSelect={async (choice) => {
          for (const [key, value] of autoSubmitChanges(choice, settings?.auto_submit)) await updateSetting(key, value);
        }}
      />
    </SettingContainer>
  );
}

export function AdvancedSettings() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const platform = osPlatform();
  const a = (key: string) => t("settings.advanced." + key);
  const d = (key: string) => t("settings.debug." + key);
  const overlayStyle = text(settings, "overlay_style", "live");
  const pasteMethod = text(settings, "paste_method", "ctrl_v");
  const experimental = settings?.experimental_enabled === true;

  return (
    <div className="max-w-3xl w-full mx-auto flex flex-col gap-6" data-section-page="advanced">
      <SettingsGroup title={a("groups.app")}>
        <Toggle k="start_hidden" fallback={false} label={a("startHidden.label")} description={a("startHidden.description")} below />
        <Toggle k="autostart_enabled" fallback={false} label={a("autostart.label")} description={a("autostart.description")} />
        <Toggle k="show_tray_icon" fallback={true} label={a("showTrayIcon.label")} description={a("showTrayIcon.description")} below />
        <Choice
          k="overlay_style"
          fallback="live"
          title={a("overlay.style.title")}
          description={a("overlay.style.description")}
          options={(["none", "minimal", "live"] as const).map((v) => ({ value: v, label: a("overlay.style.options." + v) }))}
        />
        {overlayStyle !== "none" && (
          <Choice
            k="overlay_position"
            fallback="bottom"
            title={a("overlay.position.title")}
            description={a("overlay.position.description")}
            options={(["bottom", "top"] as const).map((v) => ({ value: v, label: a("overlay.position.options." + v) }))}
            shown={(stored) => (stored === "top" ? "top" : "bottom")}
          />
        )}
        <ModelUnloadRow />
        <Toggle
          k="experimental_enabled"
          fallback={false}
          label={a("experimentalToggle.label")}
          description={a("experimentalToggle.description")}
        />
      </SettingsGroup>

      <SettingsGroup title={a("groups.output")}>
        <Choice
          k="paste_method"
          fallback="ctrl_v"
          title={a("pasteMethod.title")}
          description={a("pasteMethod.description")}
          options={pasteMethodOptions(platform, pasteMethod, t)}
          below
        />
        {pasteMethod === "external_script" && (
          <div className="px-4 pb-3">
            <TextInput
              className="w-full"
              aria-label={a("pasteMethod.options.externalScript")}
              placeholder={a("pasteMethod.externalScriptPlaceholder")}
              value={text(settings, "external_script_path", "")}
              onChange={(e) => void updateSetting("external_script_path", e.target.value)}
            />
          </div>
        )}
        {platform === "linux" && pasteMethod === "direct" && <TypingToolRow />}
        <Choice
          k="clipboard_handling"
          fallback="dont_modify"
          title={a("clipboardHandling.title")}
          description={a("clipboardHandling.description")}
          options={[
            { value: "dont_modify", label: a("clipboardHandling.options.dontModify") },
            { value: "copy_to_clipboard", label: a("clipboardHandling.options.copyToClipboard") },
          ]}
        />
        <AutoSubmitRow platform={platform} />
      </SettingsGroup>

      <SettingsGroup title={a("groups.transcription")}>
        <Toggle k="vad_enabled" fallback={true} label={a("voiceActivityDetection.title")} description={a("voiceActivityDetection.description")} />
        <Toggle k="long_form_chunking" fallback={true} label={a("longFormChunking.title")} description={a("longFormChunking.description")} />
        <Toggle
          k="filler_word_removal_enabled"
          fallback={true}
          label={a("fillerWordRemoval.title")}
          description={a("fillerWordRemoval.description")}
        />
        <CustomWords />
        <Toggle k="append_trailing_space" fallback={false} label={d("appendTrailingSpace.label")} description={d("appendTrailingSpace.description")} />
      </SettingsGroup>

      <SettingsGroup title={a("groups.history")}>
        <HistoryLimit />
        <RecordingRetentionPeriodSelector />
      </SettingsGroup>

      {experimental && (
        <SettingsGroup title={a("groups.experimental")}>
          <Toggle k="post_process_enabled" fallback={false} label={d("postProcessingToggle.label")} description={d("postProcessingToggle.description")} />
          <KeyboardImplementationRow platform={platform} />
          <HardwareAccelerationRow />
          <Toggle k="lazy_stream_close" fallback={false} label={a("lazyStreamClose.label")} description={a("lazyStreamClose.description")} />
          {platform === "macos" && (
            <Toggle k="airpods_mode" fallback={false} label={a("airpodsMode.label")} description={a("airpodsMode.description")} />
          )}
          <Choice
            k="vad_backend"
            fallback="silero"
            title={a("vadBackend.title")}
            description={a("vadBackend.description")}
            options={[
              { value: "silero", label: a("vadBackend.options.silero") },
              { value: "compact", label: a("vadBackend.options.compact") },
            ]}
          />
          <LimitAutoToMyLanguagesRow />
        </SettingsGroup>
      )}
    </div>
  );
}

// The General section: the dictation shortcuts, the languages the person
// speaks, the selected model's settings and sound.
import { useTranslation } from "react-i18next";
import { osPlatform } from "../../../shell/services";
import { Dropdown, SettingContainer, SettingsGroup } from "../../components";
import { isChinese } from "../../pickers";
import { useSettings } from "../../stores";
import { ModelSettingsGroup } from "./ModelSettingsGroup";
import { PreferredLanguages } from "./PreferredLanguages";
import { ShortcutRow } from "./ShortcutRow";
import { SoundGroup } from "./SoundGroup";

const ACTIVATIONS = [
  ["hold_or_toggle", "holdOrToggle"],
  ["push_to_talk", "pushToTalk"],
  ["toggle", "toggle"],
] as const;

// The two Chinese prefixes name the script in itself, whatever the interface language.
const SCRIPTS = [
  ["simplified", "简体 ", "simplified"],
  ["traditional_tw", "繁體 ", "traditionalTw"],
  ["traditional_hk", "繁體 ", "traditionalHk"],
  ["as_transcribed", "", "asTranscribed"],
] as const;

export function GeneralSettings() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const spoken = (settings?.spoken_languages as string[] | undefined) ?? [];
  const script = (settings?.chinese_script as string | null | undefined) ?? "as_transcribed";
  const showScript = spoken.some(isChinese) || script !== "as_transcribed";

  return (
    <div className="max-w-[48rem] w-full mx-auto flex flex-col gap-6" data-section="general">
      <SettingsGroup title={t("settings.general.title")}>
        <ShortcutRow bindingId="transcribe" />
        <SettingContainer
          title={t("settings.general.shortcutActivation.title")}
          description={t("settings.general.shortcutActivation.description")}
          grouped
        >
          <Dropdown
            options={ACTIVATIONS.map(([value, label]) => ({
              value,
              label: t("settings.general.shortcutActivation.options." + label),
              description: t("settings.general.shortcutActivation.descriptions." + value),
            }))}
            selectedValue={(settings?.shortcut_activation as string | undefined) ?? "hold_or_toggle"}
            menuClassName="w-[20rem]!"
            disabled={isUpdating("shortcut_activation")}
            onSelect={(value) => void updateSetting("shortcut_activation", value)}
          />
        </SettingContainer>
        {osPlatform() !== "linux" && <ShortcutRow bindingId="cancel" />}
      </SettingsGroup>

      <SettingsGroup title={t("settings.languages.title")}>
        <PreferredLanguages />
        {showScript && (
          <SettingContainer
            title={t("settings.advanced.chineseScript.title")}
            description={t("settings.advanced.chineseScript.description")}
            grouped
          >
            <Dropdown
              options={SCRIPTS.map(([value, prefix, label]) => ({
                value,
                label: prefix + t("settings.advanced.chineseScript.options." + label),
              }))}
              selectedValue={script}
              disabled={isUpdating("chinese_script")}
              onSelect={(value) => void updateSetting("chinese_script", value)}
            />
          </SettingContainer>
        )}
      </SettingsGroup>

      <ModelSettingsGroup />
      <SoundGroup />
    </div>
  );
}

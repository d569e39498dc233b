// Sound: the microphone and its input channel, muting while recording, and
// the feedback sounds with their output device and volume.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../../bindings";
import { Dropdown, MicrophoneDropdown, ResetButton, SettingContainer, SettingsGroup, Slider, ToggleSetting } from "../../components";
import { useSettings } from "../../stores";

export function SoundGroup() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting, resetSetting, audioFeedbackEnabled } = useSettings();
  return (
    <SettingsGroup title={t("settings.sound.title")}>
      <SettingContainer title={t("settings.sound.microphone.title")} description={t("settings.sound.microphone.description")} grouped>
        <div className="flex items-center gap-1">
          <MicrophoneDropdown />
          <ResetButton
            onClick={() => void resetSetting("selected_microphone")}
            disabled={isUpdating("selected_microphone")}
            ariaLabel={t("common.resetSetting", { setting: t("settings.sound.microphone.title") })}
          />
        </div>
      </SettingContainer>
      <ChannelSelector />
      <ToggleSetting
        label={t("settings.debug.muteWhileRecording.label")}
        description={t("settings.debug.muteWhileRecording.description")}
        checked={Boolean(settings?.mute_while_recording)}
        isUpdating={isUpdating("mute_while_recording")}
        onChange={(v) => void updateSetting("mute_while_recording", v)}
        grouped
      />
      <ToggleSetting
        label={t("settings.sound.audioFeedback.label")}
        description={t("settings.sound.audioFeedback.description")}
        checked={audioFeedbackEnabled}
        isUpdating={isUpdating("audio_feedback")}
        onChange={(v) => void updateSetting("audio_feedback", v)}
        grouped
      />
      <OutputDeviceSelector disabled={!audioFeedbackEnabled} />
      <Slider
        label={t("settings.sound.volume.title")}
        description={t("settings.sound.volume.description")}
        min={0}
        max={1}
        step={0.01}
        value={typeof settings?.audio_feedback_volume === "number" ? settings.audio_feedback_volume : 0.5}
        formatValue={(v) => Math.round(v * 100) + "%"}
        onChange={(v) => void updateSetting("audio_feedback_volume", v)}
        disabled={!audioFeedbackEnabled}
        grouped
      />
    </SettingsGroup>
  );
}

function OutputDeviceSelector({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, outputDevices, updateSetting, resetSetting, refreshOutputDevices } = useSettings();
  const stored = settings?.selected_output_device;
  const selected = stored === "default" || !stored ? "Default" : stored;
  const empty = outputDevices.length === 0;
  const title = t("settings.sound.outputDevice.title");
  return (
    <SettingContainer title={title} description={t("settings.sound.outputDevice.description")} disabled={disabled} grouped>
      <div className="flex items-center gap-1">
        <Dropdown
          options={outputDevices.map((d) => ({ value: d.name, label: d.name }))}
          selectedValue={selected}
          placeholder={isLoading || empty ? t("settings.sound.outputDevice.loading") : t("settings.sound.outputDevice.placeholder")}
          disabled={disabled || isUpdating("selected_output_device") || isLoading || empty}
          onOpen={() => void refreshOutputDevices()}
          onSelect={(name) => void updateSetting("selected_output_device", name)}
        />
        <ResetButton
          onClick={() => void resetSetting("selected_output_device")}
          disabled={disabled || isUpdating("selected_output_device")}
          ariaLabel={t("common.resetSetting", { setting: title })}
        />
      </div>
    </SettingContainer>
  );
}

/** The shown channel: "average" for none, or for a channel the device no longer has. */
export function shownChannel(selected: unknown, count: number): string {
  return typeof selected === "number" && selected >= 0 && selected < count ? String(selected) : "average";
}

function ChannelSelector() {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, updateSetting } = useSettings();
  const microphone = settings?.selected_microphone;
  const device = !microphone || microphone === "Default" || microphone === "default" ? "default" : String(microphone);
  const [count, setCount] = useState(1);
  const asked = useRef(0);

  useEffect(() => {
    setCount(1);
    const ticket = ++asked.current;
    commands.getMicrophoneChannels(device).then(
      (result) => {
        if (ticket !== asked.current) return;
        if (result.status === "ok") setCount(result.data);
        else console.error("Failed to get microphone channel count:", result.error);
      },
      (e) => console.error("Failed to get microphone channel count:", e),
    );
  }, [device]);

  if (count <= 1) return null;
  const options = [
    { value: "average", label: t("settings.sound.channel.average") },
    ...Array.from({ length: count }, (_, i) => ({ value: String(i), label: t("settings.sound.channel.channel", { n: i + 1 }) })),
  ];
  return (
    <SettingContainer title={t("settings.sound.channel.title")} description={t("settings.sound.channel.description")} grouped>
      <Dropdown
        options={options}
        selectedValue={shownChannel(settings?.selected_channel, count)}
        disabled={isUpdating("selected_channel") || isLoading}
        onSelect={(value) => void updateSetting("selected_channel", value === "average" ? null : Number(value))}
      />
    </SettingContainer>
  );
}

// The Debug section (listed while debug mode is on): log level and live
// logs, previews of What's New and of onboarding, real runs of onboarding and
// of the model migration, the update-check switch, the sound theme, and the
// timings of pasting, holding and recording.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../../bindings";
import { osPlatform } from "../../../shell/services";
import { Button, Dropdown, SettingContainer, SettingsGroup, Slider, ToggleSetting } from "../../components";
import { useMainStores, useSettings, useSettingsStore } from "../../stores";
import { WhatsNewDialog } from "../about/ReleaseNoteMarkdown";
import { latestReleaseNote, notePlatform, releaseNotes, type ReleaseNote } from "../about/release-notes";
import { LiveLogs } from "./LiveLogs";

export type OnboardingPreviewStep = "welcome" | "permissions" | "model" | "demo" | "try" | "done";
export const PREVIEW_STEPS: readonly OnboardingPreviewStep[] = ["welcome", "permissions", "model", "demo", "try", "done"];

export interface DebugSettingsProps {
  onPreviewStep: (step: OnboardingPreviewStep) => void;
  onRunOnboarding: () => void;
  onRunMigration: () => void;
}

const LOG_LEVELS = [
  { value: "error", label: "Error" },
  { value: "warn", label: "Warn" },
  { value: "info", label: "Info" },
  { value: "debug", label: "Debug" },
  { value: "trace", label: "Trace" },
];

function numberOf(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function LogLevelRow() {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, updateSetting } = useSettings();
  const current = typeof settings?.log_level === "string" ? settings.log_level : "debug";
  return (
    <SettingContainer title={t("settings.debug.logLevel.title")} description={t("settings.debug.logLevel.description")} grouped>
      <Dropdown
        options={LOG_LEVELS}
        selectedValue={current}
        disabled={isLoading || isUpdating("log_level")}
        onSelect={(v) => {
          if (v !== current) void updateSetting("log_level", v);
        }}
      />
    </SettingContainer>
  );
}

function WhatsNewPreviewRow() {
  const { t } = useTranslation();
  const [looking, setLooking] = useState(false);
  const [note, setNote] = useState<ReleaseNote | null>(null);
  const preview = () => {
    setLooking(true);
    try {
      const found = latestReleaseNote(releaseNotes, notePlatform(osPlatform()));
      if (!found) console.info("What's New preview: no bundled release notes");
      setNote(found);
    } finally {
      setLooking(false);
    }
  };
  return (
    <SettingContainer
      title={t("settings.debug.whatsNewPreview.title")}
      description={t("settings.debug.whatsNewPreview.description")}
      grouped
    >
      <Button size="sm" variant="secondary" disabled={looking} onClick={preview}>
        {t("settings.debug.whatsNewPreview.button")}
      </Button>
      {note && <WhatsNewDialog note={note} open onDismiss={() => setNote(null)} />}
    </SettingContainer>
  );
}

function UpdateChecksRow() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting, updateChecksLocked } = useSettings();
  const locked = updateChecksLocked === true;
  const stored = typeof settings?.update_checks_enabled === "boolean" ? settings.update_checks_enabled : true;
  return (
    <ToggleSetting
      label={t("settings.debug.updateChecks.label")}
      description={locked ? t("settings.debug.updateChecks.lockedDescription") : t("settings.debug.updateChecks.description")}
      checked={locked ? false : stored}
      disabled={updateChecksLocked !== false}
      isUpdating={isUpdating("update_checks_enabled")}
      onChange={(v) => void updateSetting("update_checks_enabled", v)}
      grouped
    />
  );
}

function SoundThemeRow() {
  const { t } = useTranslation();
  const store = useMainStores().settings;
  const { settings, isUpdating, updateSetting } = useSettings();
  const custom = useSettingsStore((s) => s.customSounds);
  const [playing, setPlaying] = useState(false);
  useEffect(() => {
    void store.getState().checkCustomSounds();
  }, [store]);
  const options = [
    { value: "marimba", label: "Marimba" },
    { value: "pop", label: "Pop" },
    ...(custom.start && custom.stop ? [{ value: "custom", label: "Custom" }] : []),
  ];
  const play = async () => {
    setPlaying(true);
    try {
      await store.getState().playTestSound("start");
      await store.getState().playTestSound("stop");
    } finally {
      setPlaying(false);
    }
  };
  return (
    <SettingContainer title={t("settings.debug.soundTheme.label")} description={t("settings.debug.soundTheme.description")} grouped>
      <div className="flex items-center gap-2">
        <Dropdown
          options={options}
          selectedValue={typeof settings?.sound_theme === "string" ? settings.sound_theme : "marimba"}
          disabled={isUpdating("sound_theme")}
          onOpen={() => void store.getState().checkCustomSounds()}
          onSelect={(v) => void updateSetting("sound_theme", v)}
        />
        <Button
          size="sm"
          variant="ghost"
          title={t("settings.debug.soundTheme.preview")}
          aria-label={t("settings.debug.soundTheme.preview")}
          disabled={playing}
          onClick={() => void play()}
        >
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
            <path d="M4 2.5 L13 8 L4 13.5 Z" fill="currentColor" />
          </svg>
        </Button>
      </div>
    </SettingContainer>
  );
}

function ClamshellMicrophoneSelector() {
  const { t } = useTranslation();
  const { settings, audioDevices, isUpdating, updateSetting, refreshAudioDevices } = useSettings();
  const [laptop, setLaptop] = useState(false);
  useEffect(() => {
    let gone = false;
    commands
      .isLaptop()
      .then((r) => !gone && setLaptop(r.status === "ok" && r.data === true))
      .catch((e) => console.error("Failed to check whether this is a laptop:", e));
    return () => {
      gone = true;
    };
  }, []);
  if (!laptop) return null;
  const stored = typeof settings?.clamshell_microphone === "string" ? settings.clamshell_microphone : "Default";
  return (
    <SettingContainer
      title={t("settings.debug.clamshellMicrophone.title")}
      description={t("settings.debug.clamshellMicrophone.description")}
      grouped
    >
      <Dropdown
        options={audioDevices.map((d) => ({ value: d.name, label: d.name }))}
        selectedValue={stored === "default" ? "Default" : stored}
        placeholder={t("settings.sound.microphone.placeholder")}
        disabled={isUpdating("clamshell_microphone")}
        onOpen={() => void refreshAudioDevices()}
        onSelect={(v) => void updateSetting("clamshell_microphone", v)}
      />
    </SettingContainer>
  );
}

/** A slider row over one numeric key with its reset to the key's default. */
function NumberSlider({
  k,
  fallback,
  min,
  max,
  step,
  unit,
  label,
  description,
  digits = 0,
}: {
  k: string;
  fallback: number;
  min: number;
  max: number;
  step: number;
  unit: string;
  label: string;
  description: string;
  digits?: number;
}) {
  const { settings, isUpdating, updateSetting, resetSetting } = useSettings();
  return (
    <Slider
      label={label}
      description={description}
      min={min}
      max={max}
      step={step}
      value={numberOf(settings?.[k], fallback)}
      formatValue={(v) => v.toFixed(digits) + unit}
      onChange={(v) => void updateSetting(k, v)}
      onReset={() => void resetSetting(k)}
      isResetting={isUpdating(k)}
      grouped
    />
  );
}

export function DebugSettings({ onPreviewStep, onRunOnboarding, onRunMigration }: DebugSettingsProps) {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const platform = osPlatform();
  const d = (key: string) => t("settings.debug." + key);

  return (
    <div className="max-w-3xl w-full mx-auto flex flex-col gap-6" data-section-page="debug">
      <SettingsGroup title={d("title")}>
        <LogLevelRow />
        <WhatsNewPreviewRow />
        <SettingContainer title={d("onboardingPreview.title")} description={d("onboardingPreview.description")} grouped>
          <Dropdown
            options={PREVIEW_STEPS.map((step) => ({ value: step, label: d("onboardingPreview.screens." + step) }))}
            selectedValue={null}
            placeholder={d("onboardingPreview.choose")}
            onSelect={(step) => onPreviewStep(step as OnboardingPreviewStep)}
          />
        </SettingContainer>
        <SettingContainer title={d("onboardingRun.title")} description={d("onboardingRun.description")} grouped>
          <Button size="sm" variant="secondary" onClick={onRunOnboarding}>
            {d("onboardingRun.button")}
          </Button>
        </SettingContainer>
        <SettingContainer title={d("modelMigration.title")} description={d("modelMigration.description")} grouped>
          <Button size="sm" variant="secondary" onClick={onRunMigration}>
            {d("modelMigration.button")}
          </Button>
        </SettingContainer>
        <UpdateChecksRow />
        <SoundThemeRow />
        <NumberSlider
          k="word_correction_threshold"
          fallback={0.18}
          min={0}
          max={1}
          step={0.01}
          unit=""
          digits={2}
          label={d("wordCorrectionThreshold.title")}
          description={d("wordCorrectionThreshold.description")}
        />
        <NumberSlider k="paste_delay_ms" fallback={60} min={10} max={5000} step={10} unit="ms" label={d("pasteDelay.title")} description={d("pasteDelay.description")} />
        <NumberSlider
          k="paste_delay_after_ms"
          fallback={60}
          min={10}
          max={5000}
          step={10}
          unit="ms"
          label={d("pasteDelayAfter.title")}
          description={d("pasteDelayAfter.description")}
        />
        {(platform === "macos" || platform === "windows") && (
          <ToggleSetting
            label={d("reliablePaste.title")}
            description={d("reliablePaste.description")}
            checked={settings?.reliable_paste === true}
            isUpdating={isUpdating("reliable_paste")}
            onChange={(v) => void updateSetting("reliable_paste", v)}
            grouped
          />
        )}
        <NumberSlider k="hold_threshold_ms" fallback={300} min={100} max={1000} step={50} unit="ms" label={d("holdThreshold.title")} description={d("holdThreshold.description")} />
        <NumberSlider
          k="extra_recording_buffer_ms"
          fallback={0}
          min={0}
          max={1500}
          step={50}
          unit="ms"
          label={d("recordingBuffer.title")}
          description={d("recordingBuffer.description")}
        />
        <NumberSlider
          k="language_detection_window_secs"
          fallback={5}
          min={2}
          max={30}
          step={1}
          unit="s"
          label={d("languageDetectionWindow.title")}
          description={d("languageDetectionWindow.description")}
        />
        <ToggleSetting
          label={d("alwaysOnMicrophone.label")}
          description={d("alwaysOnMicrophone.description")}
          checked={settings?.always_on_microphone === true}
          isUpdating={isUpdating("always_on_microphone")}
          onChange={(v) => void updateSetting("always_on_microphone", v)}
          grouped
        />
        <ClamshellMicrophoneSelector />
        <LiveLogs />
      </SettingsGroup>
    </div>
  );
}

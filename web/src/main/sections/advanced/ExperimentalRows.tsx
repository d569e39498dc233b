// The rows of the experimental group that call the core themselves or read
// more than one key: the keyboard backend, the hardware acceleration and
// the limit of Auto to the person's languages.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type AvailableAccelerators } from "../../../bindings";
import { modelCatalog } from "../../catalog/model-catalog";
import {
  BYTES_PER_MB,
  Dropdown,
  RingProgress,
  SettingContainer,
  ToggleSwitch,
  Tooltip,
  formatSize,
} from "../../components";
import { useLanguageDetectorState, useMainStores, useSettings } from "../../stores";
import { accelerationOptions, accelerationValue, splitAccelerationValue } from "./values";

/** The web-view shell's global-shortcut service is what the core uses when nothing is stored. */
const SHELL_SHORTCUTS = "shell";

export function KeyboardImplementationRow({ platform }: { platform: string | null }) {
  const { t } = useTranslation();
  const { notify } = useMainStores();
  const { settings, refreshSettings } = useSettings();
  const [busy, setBusy] = useState(false);
  const current = typeof settings?.keyboard_implementation === "string" ? settings.keyboard_implementation : SHELL_SHORTCUTS;
  const options = [
    { value: SHELL_SHORTCUTS, label: "Shell global shortcuts" },
    { value: "pelto_keys", label: "Native" },
    ...(platform === "linux" ? [{ value: "none", label: "None" }] : []),
  ];

  const choose = async (value: string) => {
    if (value === current) return;
    setBusy(true);
    try {
      const result = await commands.changeKeyboardImplementationSetting(value as "shell" | "pelto_keys" | "none");
      if (result.status === "error") {
        console.error("Failed to update keyboard implementation:", result.error);
        notify({ title: result.error, level: "error" });
      } else if (result.data.reset_bindings.length > 0) {
        notify({ title: t("settings.debug.keyboardImplementation.bindingsReset"), level: "warning" });
      }
      await refreshSettings();
    } catch (e) {
      console.error("Failed to update keyboard implementation:", e);
      notify({ title: e instanceof Error ? e.message : String(e), level: "error" });
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingContainer
      title={t("settings.debug.keyboardImplementation.title")}
      description={t("settings.debug.keyboardImplementation.description")}
      grouped
    >
      <Dropdown options={options} selectedValue={current} disabled={busy} onSelect={(v) => void choose(v)} />
    </SettingContainer>
  );
}

export function HardwareAccelerationRow() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const [offered, setOffered] = useState<AvailableAccelerators | null>(null);

  useEffect(() => {
    let gone = false;
    commands
      .getAvailableAccelerators()
      .then((a) => {
        if (!gone) setOffered(a);
      })
      .catch((e) => console.error("Failed to load accelerators:", e));
    return () => {
      gone = true;
    };
  }, []);

  const options = accelerationOptions(offered, t("settings.advanced.acceleration.gpuDevice.auto"));
  const current = accelerationValue(settings?.transcribe_accelerator, settings?.transcribe_gpu_device);
  const shown = options.some((o) => o.value === current) ? current : (options[0]?.value ?? null);
  const busy = isUpdating("transcribe_accelerator") || isUpdating("transcribe_gpu_device");

  return (
    <SettingContainer
      title={t("settings.advanced.acceleration.transcribe.title")}
      description={t("settings.advanced.acceleration.transcribe.description")}
      grouped
    >
      <Dropdown
        options={options}
        selectedValue={shown}
        disabled={busy}
        onSelect={async (value) => {
          const { accelerator, device } = splitAccelerationValue(value);
          // The device first: the accelerator's change restarts the engine,
          // which then starts on the chosen device.
          await updateSetting("transcribe_gpu_device", device);
          await updateSetting("transcribe_accelerator", accelerator);
        }}
      />
    </SettingContainer>
  );
}

function DashedPlus() {
  return (
    <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" focusable="false">
      <circle cx="9" cy="9" r="8" fill="none" stroke="currentColor" strokeWidth="1.2" strokeDasharray="2.5 2" />
      <path d="M9 5.5v7M5.5 9h7" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}

export function LimitAutoToMyLanguagesRow() {
  const { t, i18n } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const detector = useLanguageDetectorState();
  const mode = typeof settings?.language_detection === "string" ? settings.language_detection : "when_needed";
  const ready = detector.downloaded === true || detector.downloading;
  const on = mode === "always" && ready;
  const busy = isUpdating("language_detection");

  const change = async (wanted: boolean) => {
    if (wanted) {
      await updateSetting("language_detection", "always");
      if (detector.downloaded !== true && !detector.downloading) await detector.download();
    } else {
      if (detector.downloading) await detector.cancel();
      await updateSetting("language_detection", "when_needed");
    }
  };

  let indicator = null;
  if (detector.downloaded !== true) {
    indicator = detector.downloading ? (
      <Tooltip text={t("settings.advanced.languageDetection.downloadingHint")}>
        <span className="inline-flex items-center gap-1 text-xs text-ink-2 tabular-nums" tabIndex={0} data-detector="downloading">
          <RingProgress value={detector.percent / 100} size={18} />
          {detector.percent}%
        </span>
      </Tooltip>
    ) : (
      <Tooltip text={t("settings.advanced.languageDetection.downloadHint")}>
        <span className="inline-flex items-center gap-1 text-xs text-ink-2" tabIndex={0} data-detector="absent">
          {formatSize(modelCatalog.languageDetectorSize / BYTES_PER_MB, i18n.language)}
          <DashedPlus />
        </span>
      </Tooltip>
    );
  }

  return (
    <SettingContainer
      title={t("settings.advanced.languageDetection.title")}
      description={t("settings.advanced.languageDetection.description")}
      grouped
    >
      <div className="flex items-center gap-2">
        {indicator}
        <ToggleSwitch
          checked={on}
          disabled={busy}
          ariaLabel={t("settings.advanced.languageDetection.title")}
          onChange={(v) => void change(v)}
        />
      </div>
    </SettingContainer>
  );
}

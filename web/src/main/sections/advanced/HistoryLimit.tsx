// The history limit and the recordings' retention. The limit is sent only
// when the person is done with it (the field loses the focus, Enter, or a step
// of the stepper): every stored limit prunes the history at once, so sending
// each keystroke would prune to "2" on the way from 5 to 20 and delete
// unkept dictations and their recordings. Keeping the value shown is sent as
// well: while the core holds the history (the limit in force was not read
// from the person's settings) only a choice ends the hold, and the field
// shows a limit nobody chose until then, which the line beside it says.
// While it holds, the history may hold more than the shown limit, so a step
// is no finished choice either: on the way from 5 back to 20, a step to 6
// would delete all but six. Steps then edit the field as typing does, and the
// value is sent on Enter or when the field is left.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dropdown, SettingContainer } from "../../components";
import { useSettings, useSettingsStore } from "../../stores";
import { parseHistoryLimit } from "./values";

const DEFAULT_LIMIT = 5;

function storedLimit(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : DEFAULT_LIMIT;
}

export function HistoryLimit() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const retentionHeld = useSettingsStore((s) => s.retentionHeld);
  // Until the core has answered, the history may be held: a step then waits
  // for Enter or the field left, as while held.
  const stepsWait = retentionHeld !== false;
  const refreshRetentionHold = useSettingsStore((s) => s.refreshRetentionHold);
  const stored = storedLimit(settings?.history_limit);
  const [text, setText] = useState(String(stored));
  const editing = useRef(false);

  useEffect(() => {
    void refreshRetentionHold();
  }, [refreshRetentionHold]);

  // The stored value shows whenever the field is not being edited (a change
  // from elsewhere, a refused one coming back).
  useEffect(() => {
    if (!editing.current) setText(String(stored));
  }, [stored]);

  const commit = (value: string) => {
    editing.current = false;
    const limit = parseHistoryLimit(value);
    if (limit === null) {
      setText(String(stored));
      return;
    }
    setText(String(limit));
    void updateSetting("history_limit", limit);
  };

  return (
    <SettingContainer
      title={t("settings.debug.historyLimit.title")}
      description={t("settings.debug.historyLimit.description")}
      grouped
    >
      <div className="flex flex-col items-end gap-1">
        <div className="flex items-center gap-2">
          <input
            type="number"
            min={0}
            max={1000}
            step={1}
            inputMode="numeric"
            aria-label={t("settings.debug.historyLimit.title")}
            className="w-20 rounded-md border border-line bg-wash text-sm font-semibold px-2 py-1 text-end hover:border-logo-primary focus:border-logo-primary focus:outline-none"
            value={text}
            onChange={(e) => {
              const next = e.target.value;
              setText(next);
              // The stepper's steps (its arrows, the arrow keys, the wheel)
              // carry no input type. They commit at once, unless the history
              // is held.
              if ((e.nativeEvent as InputEvent).inputType) return;
              if (stepsWait) editing.current = true;
              else commit(next);
            }}
            onInput={(e) => {
              // Typing, pasting and deleting carry an input type; they edit
              // the field also when they leave its value as it was (the shown
              // limit typed again), which no change event tells.
              if ((e.nativeEvent as InputEvent).inputType) editing.current = true;
            }}
            onBlur={(e) => {
              if (editing.current) commit(e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) commit(e.currentTarget.value);
            }}
          />
          <span className="text-sm text-ink-2">{t("settings.debug.historyLimit.entries")}</span>
        </div>
        {retentionHeld && (
          <p role="status" data-retention-hold="" className="max-w-[260px] text-xs text-warning text-end">
            {t("settings.debug.historyLimit.held")}
          </p>
        )}
      </div>
    </SettingContainer>
  );
}

const RETENTION = ["never", "preserve_limit", "days3", "weeks2", "months3"] as const;
const RETENTION_TEXT: Record<(typeof RETENTION)[number], string> = {
  never: "never",
  preserve_limit: "preserveLimit",
  days3: "days3",
  weeks2: "weeks2",
  months3: "months3",
};

export function RecordingRetentionPeriodSelector() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const count = storedLimit(settings?.history_limit);
  const value = typeof settings?.recording_retention_period === "string" ? settings.recording_retention_period : "never";
  return (
    <SettingContainer
      title={t("settings.debug.recordingRetention.title")}
      description={t("settings.debug.recordingRetention.description")}
      grouped
    >
      <Dropdown
        options={RETENTION.map((v) => ({ value: v, label: t("settings.debug.recordingRetention." + RETENTION_TEXT[v], { count }) }))}
        selectedValue={value}
        placeholder={t("settings.debug.recordingRetention.placeholder")}
        onSelect={(v) => void updateSetting("recording_retention_period", v)}
      />
    </SettingContainer>
  );
}

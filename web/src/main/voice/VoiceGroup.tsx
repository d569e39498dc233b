// The voice group of the product home: the speak shortcut, the language the
// person speaks, where speech is transcribed (with the online service, its
// key, server and model) and the local voice model. The voice overview is
// the one source of what is shown; every change reads it again.
import { useEffect, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import type { SttChoice, SttProvider, TranscriptionMode, VoiceModel, VoiceOverview } from "../../bindings";
import { buildLanguageList, korvaApi, languageDisplayName } from "../../korva/languages";
import { Button, Dropdown, ProgressBar, SettingContainer, SettingsGroup, TextInput } from "../components";
import { ShortcutRow } from "../sections/general/ShortcutRow";
import { useMainStores, useModels, useSettings } from "../stores";
import { useVoiceOverview } from "./useVoiceOverview";

const MINE = "__mine__";
const PROVIDERS: SttProvider[] = ["groq", "openai", "custom"];

const failed = (what: string) => (e: unknown) => console.error("Failed to " + what + ":", e);

export function VoiceGroup({ effectiveUserLanguage }: { effectiveUserLanguage: string }) {
  const { t } = useTranslation("korva");
  const { i18n } = useTranslation();
  const { voice, reload } = useVoiceOverview();
  const ui = i18n.language || "en";

  return (
    <SettingsGroup title={t("voice.title")} description={t("voice.howTo")}>
      <ShortcutRow bindingId="korva_speak" />
      {voice && (
        <>
          <SpokenLanguageRow voice={voice} userLanguage={effectiveUserLanguage} ui={ui} reload={reload} />
          <TranscriptionBlock voice={voice} reload={reload} />
          <SettingContainer title={t("voice.model.title")} description={t("voice.model.description")} layout="stacked" grouped>
            <ModelBlock voice={voice} ui={ui} reload={reload} />
          </SettingContainer>
        </>
      )}
    </SettingsGroup>
  );
}

function SpokenLanguageRow({
  voice,
  userLanguage,
  ui,
  reload,
}: {
  voice: VoiceOverview;
  userLanguage: string;
  ui: string;
  reload: () => Promise<void>;
}) {
  const { t } = useTranslation("korva");
  // A language outside the built-in list stays on offer once chosen.
  const extra = voice.spoken_language ? [voice.spoken_language] : [];
  const options = [
    { value: MINE, label: t("voice.language.mine", { language: languageDisplayName(userLanguage, ui) }) },
    ...buildLanguageList(ui, extra).map((entry) => ({ value: entry.code, label: entry.name })),
  ];
  return (
    <SettingContainer title={t("voice.language.title")} description={t("voice.language.description")} grouped>
      <Dropdown
        options={options}
        selectedValue={voice.spoken_language ?? MINE}
        onSelect={(value) =>
          void korvaApi
            .setSpokenLanguage(value === MINE ? null : value)
            .then(reload, failed("set the spoken language"))
        }
      />
    </SettingContainer>
  );
}

function Warning({ text }: { text: string }) {
  return (
    <p role="alert" className="flex items-start gap-1.5 text-xs text-warning px-4 pb-2">
      <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false" className="shrink-0 mt-px">
        <path d="M8 1.8 L15 14 H1 Z" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" />
        <path d="M8 6.5v3.5M8 11.8v.1" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      </svg>
      <span>{text}</span>
    </p>
  );
}

function TranscriptionBlock({ voice, reload }: { voice: VoiceOverview; reload: () => Promise<void> }) {
  const { t } = useTranslation("korva");
  const tr = voice.transcription;
  const provider = tr.online.provider;
  const inSentence = t("voice.transcription.providerIn." + provider);
  const hint =
    tr.mode === "local"
      ? t(tr.local_ready ? "voice.transcription.localHint" : "voice.transcription.localMissing")
      : tr.mode === "online"
        ? t("voice.transcription.onlineHint", { provider: inSentence })
        : t(tr.local_ready ? "voice.transcription.autoLocal" : "voice.transcription.autoOnline", { provider: inSentence });

  const setChoice = (choice: SttChoice) =>
    void korvaApi.setOnlineTranscription(choice).then(reload, failed("set the online transcription"));

  return (
    <>
      <div>
        <SettingContainer title={t("voice.transcription.title")} description={t("voice.transcription.description")} grouped>
          <Dropdown
            options={(["local", "online", "auto"] as TranscriptionMode[]).map((mode) => ({
              value: mode,
              label: t("voice.transcription." + mode),
            }))}
            selectedValue={tr.mode}
            onSelect={(mode) =>
              void korvaApi
                .setTranscriptionMode(mode as TranscriptionMode)
                .then(reload, failed("set the transcription mode"))
            }
          />
        </SettingContainer>
        <p data-voice-hint="" className="text-xs text-ink-2 px-4 pb-2">
          {hint}
        </p>
        {tr.uses === "none" && tr.mode !== "local" && <Warning text={t("voice.transcription.notReady")} />}
      </div>
      {tr.mode !== "local" && (
        <SettingContainer
          title={t("voice.transcription.provider")}
          description={t("voice.transcription.providerHint." + provider)}
          descriptionMode="inline"
          layout="stacked"
          grouped
        >
          <div className="flex flex-col gap-3">
            <Dropdown
              options={PROVIDERS.map((p) => ({ value: p, label: t("voice.transcription.providers." + p) }))}
              selectedValue={provider}
              onSelect={(next) => {
                const chosen = next as SttProvider;
                // Another service starts on its default model; only the own
                // server keeps an address.
                setChoice({ provider: chosen, model: null, base_url: chosen === "custom" ? (tr.online.base_url ?? null) : null });
              }}
            />
            {provider === "custom" && (
              <CommitField
                label={t("voice.transcription.url")}
                placeholder={t("voice.transcription.urlPlaceholder")}
                value={tr.online.base_url ?? null}
                onCommit={(base_url) => setChoice({ ...tr.online, base_url })}
              />
            )}
            <KeyForm key={provider} voice={voice} reload={reload} />
            <CommitField
              label={t("voice.transcription.model")}
              placeholder={t("voice.transcription.modelPlaceholder", { model: tr.default_model })}
              value={tr.online.model ?? null}
              onCommit={(model) => setChoice({ ...tr.online, model })}
            />
          </div>
        </SettingContainer>
      )}
    </>
  );
}

/**
 * A text field that keeps its own text, follows the stored value when that
 * changes, and on leaving or Enter sends the trimmed text (null when empty)
 * if it differs from the stored value.
 */
function CommitField({
  label,
  placeholder,
  value,
  onCommit,
}: {
  label: string;
  placeholder: string;
  value: string | null;
  onCommit: (value: string | null) => void;
}) {
  const [text, setText] = useState(value ?? "");
  useEffect(() => setText(value ?? ""), [value]);
  const commit = () => {
    const trimmed = text.trim();
    if (trimmed === (value ?? "")) return;
    setText(trimmed);
    onCommit(trimmed === "" ? null : trimmed);
  };
  return (
    <label className="flex flex-col gap-1 text-xs font-medium">
      {label}
      <TextInput
        value={text}
        placeholder={placeholder}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.nativeEvent.isComposing) commit();
        }}
      />
    </label>
  );
}

function KeyForm({ voice, reload }: { voice: VoiceOverview; reload: () => Promise<void> }) {
  const { t } = useTranslation("korva");
  const { refreshSettings } = useSettings();
  const provider = voice.transcription.online.provider;
  const saved = voice.transcription.keys[provider];
  const [replacing, setReplacing] = useState(false);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);

  const label = provider === "custom" ? t("voice.transcription.keyCustom") : t("voice.transcription.key", { provider: t("voice.transcription.providers." + provider) });

  const save = async (key: string) => {
    setBusy(true);
    try {
      await korvaApi.setTranscriptionKey(provider, key);
      await refreshSettings();
    } catch (e) {
      console.error("Failed to save the transcription key:", e);
    }
    setInput("");
    setReplacing(false);
    setBusy(false);
    await reload();
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (input.trim() === "" || busy) return;
    void save(input);
  };

  return (
    <div className="flex flex-col gap-1" data-key-form={provider}>
      <span className="text-xs font-medium">{label}</span>
      {saved && !replacing ? (
        <div className="flex items-center gap-2 text-sm">
          <span aria-hidden="true" className="text-moss">✓</span>
          <span className="flex-1">
            {t(provider === "custom" ? "voice.transcription.keySaved" : "voice.transcription.keySavedShared")}
          </span>
          <Button variant="secondary" size="sm" disabled={busy} onClick={() => setReplacing(true)}>
            {t("voice.transcription.keyReplace")}
          </Button>
          <Button variant="danger-ghost" size="sm" disabled={busy} onClick={() => void save("")}>
            {t("voice.transcription.keyRemove")}
          </Button>
        </div>
      ) : (
        <form className="flex items-center gap-2" onSubmit={submit}>
          <TextInput
            type="password"
            aria-label={label}
            autoComplete="off"
            spellCheck={false}
            className="flex-1"
            placeholder={t(provider === "custom" ? "voice.transcription.keyPlaceholderOptional" : "voice.transcription.keyPlaceholder")}
            value={input}
            onChange={(e) => setInput(e.target.value)}
          />
          <Button type="submit" size="sm" disabled={busy || input.trim() === ""}>
            {t("voice.transcription.keySave")}
          </Button>
          {saved && (
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                setInput("");
                setReplacing(false);
              }}
            >
              {t("voice.transcription.keyCancel")}
            </Button>
          )}
        </form>
      )}
      <p className="text-xs text-ink-2">
        {t("voice.transcription.keyHint", { provider: t("voice.transcription.providerIn." + provider) })}
      </p>
    </div>
  );
}

function ModelBlock({ voice, ui, reload }: { voice: VoiceOverview; ui: string; reload: () => Promise<void> }) {
  const { t } = useTranslation("korva");
  const models = useMainStores().models;
  const progressMap = useModels((s) => s.downloadProgress);
  const [busy, setBusy] = useState(false);
  const language = languageDisplayName(voice.effective_spoken_language, ui);
  const current: VoiceModel | null = voice.current;
  const inUse = current && current.is_downloaded && current.knows_language ? current : null;
  const offer = voice.recommended && voice.recommended.id !== current?.id ? voice.recommended : null;
  const progress = offer ? progressMap[offer.id] : undefined;

  const use = async (id: string) => {
    setBusy(true);
    await models.getState().selectModel(id);
    setBusy(false);
    await reload();
  };
  const download = async (id: string) => {
    setBusy(true);
    if (await models.getState().downloadModel(id)) await models.getState().selectModel(id);
    setBusy(false);
    await reload();
  };

  const percent = Math.round(progress?.percentage ?? 0);
  const size = (m: VoiceModel) => ({ model: m.name, size: m.size_mb, language });

  return (
    <div className="flex flex-col gap-2 text-sm" data-voice-model="">
      {inUse ? (
        <p className="flex items-center gap-1.5">
          <span aria-hidden="true" className="text-moss">✓</span>
          {t(inUse.forced_language ? "voice.model.inUseForced" : "voice.model.inUseDetected", { model: inUse.name, language })}
        </p>
      ) : (
        <p>{current ? t("voice.model.currentLacks", { model: current.name, language }) : t("voice.model.none")}</p>
      )}
      {offer && (
        <div className="flex flex-col gap-2">
          <p>{t(inUse ? "voice.model.alsoProposed" : "voice.model.proposed", size(offer))}</p>
          {offer.is_downloading || progress ? (
            <div className="flex flex-col gap-1">
              <div role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
                <ProgressBar value={percent / 100} />
              </div>
              <span className="text-xs text-ink-2">{t("voice.model.downloading", { percent })}</span>
            </div>
          ) : offer.is_downloaded ? (
            <Button className="self-start" disabled={busy} onClick={() => void use(offer.id)}>
              {t("voice.model.use", { model: offer.name })}
            </Button>
          ) : (
            <Button
              className="self-start"
              variant={inUse ? "outline" : "primary"}
              disabled={busy}
              onClick={() => void download(offer.id)}
            >
              {t("voice.model.download", size(offer))}
            </Button>
          )}
        </div>
      )}
      {!voice.recommended && !inUse && <p>{t("voice.model.noneForLanguage")}</p>}
      <p className="text-xs text-ink-2">{t("voice.model.shared")}</p>
    </div>
  );
}

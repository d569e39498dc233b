// The voice group of the product home: the speak shortcut, the language the
// person speaks, where speech is transcribed (with the online service, its
// key, server and model) and the local voice model. The voice overview is
// the one source of what is shown; every change reads it again.
import { useEffect, useId, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import type { SttChoice, SttProvider, TranscriptionMode, VoiceModel, VoiceOverview } from "../../bindings";
import { buildLanguageList, korvaApi, languageDisplayName } from "../../korva/languages";
import { Button, Dropdown, SettingContainer, SettingsGroup, TextInput } from "../components";
import { ShortcutRow } from "../sections/general/ShortcutRow";
import { useMainStores, useModels, useSettings } from "../stores";
import { useVoiceOverview } from "./useVoiceOverview";

const MINE = "__mine__";
const PROVIDERS: SttProvider[] = ["groq", "openai", "custom"];

/** The check mark of a saved key or a voice model in use. */
function VoiceOk() {
  return (
    <svg className="korva-voice-ok shrink-0" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M3 8.5 L6.5 12 L13 4.5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/** A voice model's download: the yellow bar with its percentage written on it. */
export function DownloadProgress({ percent, label }: { percent: number; label: string }) {
  const clamped = Math.min(100, Math.max(0, percent));
  return (
    <div className="korva-progress w-full" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={clamped}>
      <div className="korva-progress-fill" style={{ width: `${clamped}%` }} />
      <p className="korva-progress-label">{label}</p>
    </div>
  );
}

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
    <p role="alert" className="korva-voice-warning">
      <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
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
        <div className="korva-voice-transcription">
          <p data-voice-hint="">{hint}</p>
          {tr.uses === "none" && tr.mode !== "local" && <Warning text={t("voice.transcription.notReady")} />}
        </div>
      </div>
      {tr.mode !== "local" && (
        <SettingContainer
          title={t("voice.transcription.provider")}
          description={t("voice.transcription.providerHint." + provider)}
          descriptionMode="inline"
          layout="stacked"
          grouped
        >
          <div className="korva-voice-online">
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
  const id = useId();
  const [text, setText] = useState(value ?? "");
  useEffect(() => setText(value ?? ""), [value]);
  const commit = () => {
    const trimmed = text.trim();
    if (trimmed === (value ?? "")) return;
    setText(trimmed);
    onCommit(trimmed === "" ? null : trimmed);
  };
  return (
    <div className="korva-voice-field">
      <label htmlFor={id}>{label}</label>
      <TextInput
        id={id}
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
    </div>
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
    <div className="korva-voice-field" data-key-form={provider}>
      <span className="font-semibold">{label}</span>
      {saved && !replacing ? (
        <div className="korva-voice-key items-center">
          <VoiceOk />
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
        <form className="korva-voice-key items-center" onSubmit={submit}>
          <TextInput
            type="password"
            aria-label={label}
            autoComplete="off"
            spellCheck={false}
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
      <p className="korva-note">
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
    <div className="korva-voice-model" data-voice-model="">
      {inUse ? (
        <p className="korva-voice-model-current">
          <VoiceOk />
          {t(inUse.forced_language ? "voice.model.inUseForced" : "voice.model.inUseDetected", { model: inUse.name, language })}
        </p>
      ) : (
        <p>{current ? t("voice.model.currentLacks", { model: current.name, language }) : t("voice.model.none")}</p>
      )}
      {offer && (
        <div className="korva-voice-model-offer">
          <p>{t(inUse ? "voice.model.alsoProposed" : "voice.model.proposed", size(offer))}</p>
          {offer.is_downloading || progress ? (
            <DownloadProgress percent={percent} label={t("voice.model.downloading", { percent })} />
          ) : offer.is_downloaded ? (
            <Button disabled={busy} onClick={() => void use(offer.id)}>
              {t("voice.model.use", { model: offer.name })}
            </Button>
          ) : (
            <Button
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
      <p className="korva-note">{t("voice.model.shared")}</p>
    </div>
  );
}

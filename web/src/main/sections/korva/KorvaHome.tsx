// The product home (section "korva"): the cross-language features and their
// settings. Everything shown comes from the core's overview, read on mount,
// after each change made here and on every memory change the core announces.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ConversationInfo, KorvaOverview, Register, TestTranslation } from "../../../bindings";
import { appEvents } from "../../../bindings/runtime";
import { HERO_IMAGE, SLEEPING_IMAGE } from "../../../assets/images";
import { KORVA_WORDMARK, KorvaMark } from "../../../korva/brand/KorvaLogo";
import { MEMORY_CHANGED_EVENT, buildLanguageList, korvaApi, languageDisplayName } from "../../../korva/languages";
import { Button, Dropdown, SettingContainer, SettingsGroup, TextInput, ToggleSetting, Tooltip, cx } from "../../components";
import { VoiceGroup } from "../../voice";
import { ShortcutRow } from "../general/ShortcutRow";
import { PostProcessingSettingsApi } from "../postprocessing";
import { AUTO_TONE, toneOptions, toneValue } from "./tones";

const SYSTEM_LANGUAGE = "__system__";

/** A change made from the page: its failure is only logged, and only a success reads the overview again. */
function useChange(reload: () => Promise<void>) {
  return useCallback(
    async (what: string, send: () => Promise<unknown>, then = true) => {
      try {
        await send();
      } catch (e) {
        console.error("Failed to " + what + ":", e);
        return;
      }
      if (then) await reload();
    },
    [reload],
  );
}

function useOverview() {
  const [overview, setOverview] = useState<KorvaOverview | null>(null);
  const mounted = useRef(true);
  const reload = useCallback(async () => {
    try {
      const next = await korvaApi.getOverview();
      if (mounted.current) setOverview(next);
    } catch (e) {
      console.error("korva: failed to load settings", e);
    }
  }, []);
  useEffect(() => {
    mounted.current = true;
    let stop: (() => void) | null = null;
    let gone = false;
    void reload();
    appEvents
      .listen(MEMORY_CHANGED_EVENT, () => void reload())
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch((e) => console.error("Failed to listen to memory changes:", e));
    return () => {
      gone = true;
      mounted.current = false;
      stop?.();
    };
  }, [reload]);
  return { overview, reload };
}

function Hero() {
  const { t } = useTranslation("korva");
  return (
    <header className="korva-hero overflow-hidden" data-hero="">
      <h1 className="korva-display">{KORVA_WORDMARK}</h1>
      <p>{t("tagline")}</p>
      <img src={HERO_IMAGE} alt="" draggable={false} className="select-none" />
    </header>
  );
}

function HowTo({ tag, tone, children }: { tag: string; tone: "blue" | "yellow" | "pink"; children: ReactNode }) {
  return (
    <p>
      <span className={cx("korva-tag shrink-0 self-start", "korva-tag-" + tone)}>{tag}</span>
      <span>{children}</span>
    </p>
  );
}

function ShortcutsGroup() {
  const { t } = useTranslation("korva");
  return (
    <SettingsGroup title={t("shortcuts.title")}>
      <ShortcutRow bindingId="korva_read" />
      <ShortcutRow bindingId="korva_write" />
      <ShortcutRow bindingId="korva_pick_language" />
      <div className="korva-howto">
        <HowTo tag={t("tags.read")} tone="blue">
          {t("shortcuts.howRead")}
        </HowTo>
        <HowTo tag={t("tags.write")} tone="yellow">
          {t("shortcuts.howWrite")}
        </HowTo>
        <HowTo tag={t("tags.speak")} tone="pink">
          {t("shortcuts.howSpeak")}
        </HowTo>
      </div>
    </SettingsGroup>
  );
}

function MyLanguage({ overview, change }: { overview: KorvaOverview; change: ReturnType<typeof useChange> }) {
  const { t, i18n } = useTranslation("korva");
  const ui = i18n.language || "en";
  const options = [
    { value: SYSTEM_LANGUAGE, label: t("language.system", { language: languageDisplayName(overview.system_language, ui) }) },
    ...buildLanguageList(ui).map((l) => ({ value: l.code, label: l.name })),
  ];
  return (
    <SettingsGroup>
      <SettingContainer title={t("language.title")} description={t("language.description")} grouped>
        <Dropdown
          options={options}
          selectedValue={overview.user_language ?? SYSTEM_LANGUAGE}
          onSelect={(v) =>
            void change("set the user language", () => korvaApi.setUserLanguage(v === SYSTEM_LANGUAGE ? null : v))
          }
        />
      </SettingContainer>
    </SettingsGroup>
  );
}

function ContextGroup({ overview, change }: { overview: KorvaOverview; change: ReturnType<typeof useChange> }) {
  const { t } = useTranslation("korva");
  return (
    <SettingsGroup title={t("context.title")}>
      <ToggleSetting
        label={t("context.readContext")}
        description={t("context.readContextDescription")}
        checked={overview.read_context}
        onChange={(v) => void change("set reading of the conversation", () => korvaApi.setReadContext(v))}
        grouped
      />
      <ToggleSetting
        label={t("context.backTranslation")}
        description={t("context.backTranslationDescription")}
        checked={overview.back_translation}
        onChange={(v) => void change("set back-translation", () => korvaApi.setBackTranslation(v))}
        grouped
      />
      <p className="korva-privacy">{t("context.privacy")}</p>
    </SettingsGroup>
  );
}

/** The trial translation's timing line, milliseconds rounded. */
export function timingLine(result: TestTranslation, t: (key: string, o: Record<string, unknown>) => string): string {
  const common = { provider: result.provider, model: result.model, total: Math.round(result.total_ms) };
  return result.first_token_ms === null
    ? t("test.timingNoStream", common)
    : t("test.timing", { ...common, first: Math.round(result.first_token_ms) });
}

/** Why a trial sent nothing (no provider answered it): the text is already in
 * the language it would go into, or has nothing to translate. */
export function unsentLine(
  result: TestTranslation,
  ui: string,
  t: (key: string, o?: Record<string, unknown>) => string,
): string {
  return result.source_lang === null
    ? t("test.nothingToTranslate")
    : t("test.alreadyIn", { language: languageDisplayName(result.source_lang, ui) });
}

function TrialTranslation({ defaultTarget }: { defaultTarget: string }) {
  const { t, i18n } = useTranslation("korva");
  const ui = i18n.language || "en";
  const [text, setText] = useState(() => t("test.sample"));
  const [target, setTarget] = useState(defaultTarget);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<TestTranslation | null>(null);
  const [error, setError] = useState<string | null>(null);
  const runningNow = useRef(false);

  useEffect(() => setTarget(defaultTarget), [defaultTarget]);

  const run = async () => {
    if (runningNow.current || text.trim() === "") return;
    runningNow.current = true;
    setRunning(true);
    setResult(null);
    setError(null);
    try {
      setResult(await korvaApi.testTranslation(text, target));
    } catch (e) {
      setError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
    } finally {
      runningNow.current = false;
      setRunning(false);
    }
  };

  return (
    <SettingContainer title={t("test.title")} description={t("test.title")} layout="stacked" grouped>
      <div className="flex flex-col gap-2" data-trial="">
        <TextInput
          value={text}
          placeholder={t("test.placeholder")}
          aria-label={t("test.title")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
            e.preventDefault();
            void run();
          }}
        />
        <div className="flex items-center gap-2">
          <span className="text-sm text-ink-2">{t("test.target")}</span>
          <Dropdown
            options={buildLanguageList(ui).map((l) => ({ value: l.code, label: l.name }))}
            selectedValue={target}
            onSelect={setTarget}
          />
          <Button disabled={running || text.trim() === ""} onClick={() => void run()}>
            {running ? t("test.running") : t("test.button")}
          </Button>
        </div>
        {result && result.provider === null && (
          <div className="korva-result" data-trial-result="" data-trial-unsent="">
            <p>{unsentLine(result, ui, t)}</p>
          </div>
        )}
        {result && result.provider !== null && (
          <div className="korva-result" data-trial-result="">
            <div className="korva-eyebrow items-center">
              <KorvaMark size={18} color="var(--korva-yellow)" />
              {languageDisplayName(result.target_lang, ui)}
            </div>
            <p lang={result.target_lang}>{result.text}</p>
            <p className="korva-timing" data-timing="">
              {timingLine(result, t)}
            </p>
          </div>
        )}
        {error && (
          <p role="alert" className="text-sm text-error">
            {error}
          </p>
        )}
      </div>
    </SettingContainer>
  );
}

function EngineGroup({ defaultTarget, providerBlock }: { defaultTarget: string; providerBlock: ReactNode }) {
  const { t } = useTranslation("korva");
  return (
    <SettingsGroup title={t("engine.title")} description={t("engine.description")}>
      {providerBlock}
      <p className="px-4 py-2 text-xs text-ink-2">{t("engine.keyHint")}</p>
      <TrialTranslation defaultTarget={defaultTarget} />
    </SettingsGroup>
  );
}

function ConversationRow({
  conversation,
  languages,
  change,
}: {
  conversation: ConversationInfo;
  languages: { value: string; label: string }[];
  change: ReturnType<typeof useChange>;
}) {
  const { t } = useTranslation("korva");
  const title = conversation.title === "" ? t("conversations.noTitle") : conversation.title;
  const tones = toneOptions(conversation, {
    casual: t("tone.casual"),
    neutral: t("tone.neutral"),
    formal: t("tone.formal"),
    auto: t("tone.auto"),
    autoWith: (tone) => t("tone.autoWith", { tone }),
  });
  return (
    <div className="px-4 py-2 flex items-center gap-2" data-conversation={conversation.id}>
      <div className="min-w-0 flex-1">
        <Tooltip text={title}>
          <div className="text-sm font-medium truncate" tabIndex={0}>
            {title}
          </div>
        </Tooltip>
        <div className="text-xs text-ink-3 truncate">
          {conversation.app} · {conversation.source === "chosen" ? t("conversations.chosen") : t("conversations.detected")}
        </div>
      </div>
      <Dropdown
        className="shrink-0"
        options={languages}
        selectedValue={conversation.language}
        onSelect={(v) =>
          void change("set the conversation language", () => korvaApi.setConversationLanguage(conversation.id, v))
        }
      />
      <Dropdown
        className="shrink-0"
        options={tones}
        selectedValue={toneValue(conversation)}
        onSelect={(v) =>
          // The core announces the new tone; the page reads it from there.
          void change(
            "set the conversation tone",
            () => korvaApi.setConversationTone(conversation.id, v === AUTO_TONE ? null : (v as Register)),
            false,
          )
        }
      />
      <Tooltip text={t("conversations.forget")}>
        <Button
          variant="danger-ghost"
          size="sm"
          aria-label={t("conversations.forget")}
          onClick={() => void change("forget the conversation", () => korvaApi.forgetConversation(conversation.id))}
        >
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
            <path
              d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5M7 7v4M9 7v4"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.3"
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          </svg>
        </Button>
      </Tooltip>
    </div>
  );
}

function ConversationsGroup({ overview, change }: { overview: KorvaOverview; change: ReturnType<typeof useChange> }) {
  const { t, i18n } = useTranslation("korva");
  const ui = i18n.language || "en";
  const [armed, setArmed] = useState(false);
  const conversations = overview.conversations;
  const languages = buildLanguageList(
    ui,
    conversations.map((c) => c.language),
  ).map((l) => ({ value: l.code, label: l.name }));

  return (
    <SettingsGroup title={t("conversations.title")} description={t("conversations.description")}>
      {conversations.length === 0 ? (
        <div className="korva-empty items-center" data-conversations-empty="">
          <img src={SLEEPING_IMAGE} alt="" draggable={false} className="shrink-0 select-none" />
          <p>{t("conversations.empty")}</p>
        </div>
      ) : (
        <>
          {conversations.map((c) => (
            <ConversationRow key={c.id} conversation={c} languages={languages} change={change} />
          ))}
          <div className="px-4 py-2 flex justify-end">
            <Button
              size="sm"
              variant={armed ? "danger" : "secondary"}
              onBlur={() => setArmed(false)}
              onClick={() => {
                if (!armed) {
                  setArmed(true);
                  return;
                }
                setArmed(false);
                void change("clear the conversations", () => korvaApi.clearConversations());
              }}
            >
              {armed ? t("conversations.confirmClear") : t("conversations.clearAll")}
            </Button>
          </div>
        </>
      )}
    </SettingsGroup>
  );
}

/** The home page; `providerBlock` is the translation provider's settings shown in the engine group. */
export function KorvaHomeView({ providerBlock = null }: { providerBlock?: ReactNode }) {
  const { overview, reload } = useOverview();
  const change = useChange(reload);
  return (
    <div className="max-w-3xl w-full mx-auto flex flex-col gap-6" data-section-page="korva">
      <Hero />
      <ShortcutsGroup />
      {overview && <MyLanguage overview={overview} change={change} />}
      {overview && <ContextGroup overview={overview} change={change} />}
      {overview && <VoiceGroup effectiveUserLanguage={overview.effective_user_language} />}
      <EngineGroup defaultTarget={overview?.effective_user_language ?? "fr"} providerBlock={providerBlock} />
      {overview && <ConversationsGroup overview={overview} change={change} />}
    </div>
  );
}

/** The section the main window mounts: the translation engine is the post-processing provider. */
export function KorvaHome() {
  return <KorvaHomeView providerBlock={<PostProcessingSettingsApi />} />;
}

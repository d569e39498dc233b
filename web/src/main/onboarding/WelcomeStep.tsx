// The guided flow's first step: the languages the person dictates in, the
// Chinese characters to write when a Chinese language is among them, and the
// interface language.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { KorvaLogo } from "../../korva/brand/KorvaLogo";
import { canonicalLanguage, modelCatalog } from "../catalog/model-catalog";
import { CheckCircle, Mascot, cx } from "../components";
import { AppLanguageMenu } from "./AppLanguageMenu";
import { FrameButton, OnboardingShell, ScreenHeader, ScreenMain, type StepProgress } from "./frame";
import { isChinese, modelHears, weakLanguages } from "./languages";
import { CHINESE_SCRIPTS, onboardingStore, useOnboarding, type ChineseScriptId } from "./progress";

// The mascot waves once per page life, on the first welcome step shown.
let waved = false;

const SCRIPT_SAMPLES: Record<ChineseScriptId, string> = { "zh-Hans": "简体", "zh-Hant": "繁體", "zh-HK": "繁體" };

function displayName(code: string, language: string): string {
  try {
    return new Intl.DisplayNames([language, "en"], { type: "language" }).of(code === "nb" ? "no" : code) ?? code;
  } catch {
    return code;
  }
}

function listText(codes: string[], language: string): string {
  const names = codes.map((c) => displayName(c, language));
  try {
    return new Intl.ListFormat(language, { type: "conjunction" }).format(names);
  } catch {
    return names.join(", ");
  }
}

/** Writes the chosen languages, letting go of a chosen model that does not hear all of them. */
export function changeLanguages(languages: string[]): void {
  const { modelId, set } = onboardingStore.getState();
  const model = modelId ? modelCatalog.curatedModels.find((m) => m.id === modelId) : undefined;
  const keepsModel = !model || languages.every((code) => modelHears(model, code));
  set(keepsModel ? { languages } : { languages, modelId: null });
}

/**
 * The chosen languages as removable chips with a search field that adds the
 * first catalog language it matches on Enter.
 */
function LanguagePanel({ languages, onChange }: { languages: string[]; onChange: (codes: string[]) => void }) {
  const { t, i18n } = useTranslation();
  const [query, setQuery] = useState("");
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === "Backspace" && query === "" && languages.length > 0) {
      e.preventDefault();
      onChange(languages.slice(0, -1));
    } else if (e.key === "Enter" && query.trim() !== "") {
      e.preventDefault();
      const wanted = query.trim().toLowerCase();
      const codes = new Set(modelCatalog.models.filter((m) => m.role === "asr").flatMap((m) => m.languages.map(canonicalLanguage)));
      const hit = [...codes].find(
        (c) => !languages.includes(c) && (c === wanted || displayName(c, "en").toLowerCase().startsWith(wanted) || displayName(c, i18n.language).toLowerCase().startsWith(wanted)),
      );
      if (hit) {
        onChange([...languages, hit]);
        setQuery("");
      }
    }
  };

  return (
    <div className="rounded-xl border border-line p-3 text-start" onClick={() => input.current?.focus()}>
      <div className="flex flex-wrap items-center gap-2 min-h-[46px]">
        {languages.map((code) => {
          const name = displayName(code, i18n.language);
          return (
            <button
              key={code}
              type="button"
              aria-label={t("languagePicker.remove", { language: name })}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => onChange(languages.filter((c) => c !== code))}
              className="inline-flex items-center gap-1.5 h-[28px] px-3 rounded-full border-[1.5px] border-line-strong font-semibold text-sm"
            >
              <span lang={code}>{displayName(code, code)}</span>
              <span aria-hidden="true">×</span>
            </button>
          );
        })}
        <input
          ref={input}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onKeyDown}
          aria-label={t("languagePicker.search")}
          placeholder={languages.length > 0 ? t("languagePicker.addAnother") : t("languagePicker.search")}
          autoComplete="off"
          spellCheck={false}
          className="flex-1 min-w-[120px] bg-transparent outline-none text-sm py-1"
        />
      </div>
    </div>
  );
}

export function WelcomeStep({ progress, onContinue }: { progress?: StepProgress; onContinue: () => void }) {
  const { t, i18n } = useTranslation();
  const languages = useOnboarding((s) => s.languages);
  const script = useOnboarding((s) => s.script);
  const [wave] = useState(() => {
    const first = !waved;
    waved = true;
    return first;
  });

  const chinese = languages.filter(isChinese);
  const weak = weakLanguages(languages);
  let hint: ReactNode = "";
  let tone: "quiet" | "warning" = "quiet";
  if (languages.length === 0) hint = t("onboarding.welcome.hint.pickOne");
  else if (weak.length > 0) {
    hint = t("onboarding.welcome.hint.weak", { count: weak.length, languages: listText(weak, i18n.language) });
    tone = "warning";
  }

  return (
    <OnboardingShell
      progress={progress}
      pill={<AppLanguageMenu />}
      hint={hint}
      hintTone={tone}
      primary={
        <FrameButton disabled={languages.length === 0} onClick={onContinue}>
          {t("onboarding.shell.continue")}
        </FrameButton>
      }
    >
      <ScreenMain
        layout="top"
        align="stretch"
        header={
          <div className="flex flex-col items-center text-center gap-3">
            <div className="flex items-end gap-3">
              <Mascot size={54} animation={wave ? "wave" : null} />
              <KorvaLogo />
            </div>
            <ScreenHeader title={t("onboarding.welcome.title")} subtitle={t("onboarding.welcome.subtitle")} />
          </div>
        }
      >
        <LanguagePanel languages={languages} onChange={changeLanguages} />
        {chinese.length > 0 && (
          <div className="mt-4 flex flex-col gap-2 text-start" data-chinese-script>
            <p className="text-sm">{t("onboarding.welcome.chinese.question", { languages: listText(chinese, i18n.language) })}</p>
            <div role="radiogroup" aria-label={t("onboarding.welcome.chinese.label")} className="grid grid-cols-3 gap-2">
              {CHINESE_SCRIPTS.map((id) => (
                <button
                  key={id}
                  type="button"
                  role="radio"
                  aria-checked={script === id}
                  onClick={() => onboardingStore.getState().set({ script: id })}
                  className={cx(
                    "flex items-center gap-2 rounded-lg border px-3 py-2 text-start",
                    script === id ? "border-background-ui" : "border-line hover:border-line-strong",
                  )}
                >
                  <CheckCircle checked={script === id} />
                  <span lang={id} className="font-semibold">
                    {SCRIPT_SAMPLES[id]}
                  </span>
                  <span className="text-sm text-ink-2">{t(`onboarding.welcome.chinese.${id}`)}</span>
                </button>
              ))}
            </div>
          </div>
        )}
      </ScreenMain>
    </OnboardingShell>
  );
}

// The guided flow's first step: the languages the person dictates in, the
// Chinese characters to write when a Chinese language is among them, and the
// interface language.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { KorvaLogo } from "../../korva/brand/KorvaLogo";
import { modelCatalog } from "../catalog/model-catalog";
import { CheckCircle, Mascot, cx } from "../components";
import { AppLanguageMenu } from "./AppLanguageMenu";
import { FrameButton, OnboardingShell, ScreenHeader, ScreenMain, type StepProgress } from "./frame";
import { isChinese, languageListText, LanguageInputRow, LanguageOptions, useLanguagePicker } from "../pickers";
import { modelHears, weakLanguages } from "./languages";
import { CHINESE_SCRIPTS, onboardingStore, useOnboarding, type ChineseScriptId } from "./progress";

// The mascot waves once per page life, on the first welcome step shown.
let waved = false;

const SCRIPT_SAMPLES: Record<ChineseScriptId, string> = { "zh-Hans": "简体", "zh-Hant": "繁體", "zh-HK": "繁體" };

/** Writes the chosen languages, letting go of a chosen model that does not hear all of them. */
export function changeLanguages(languages: string[]): void {
  const { modelId, set } = onboardingStore.getState();
  const model = modelId ? modelCatalog.curatedModels.find((m) => m.id === modelId) : undefined;
  const keepsModel = !model || languages.every((code) => modelHears(model, code));
  set(keepsModel ? { languages } : { languages, modelId: null });
}

/** The chosen languages and, under them, the languages still to pick in three columns. */
function LanguagePanel({ languages }: { languages: string[] }) {
  const { t } = useTranslation();
  const picker = useLanguagePicker({ languages, onChange: changeLanguages });
  const input = picker.inputRef;

  // The search takes the focus once the step is shown, unless the focus has
  // moved meanwhile (a loaded machine can run the timer late): what the
  // person focused first keeps it.
  useEffect(() => {
    const timer = setTimeout(() => {
      const active = document.activeElement;
      if (!active || active === document.body) input.current?.focus();
    }, 50);
    return () => clearTimeout(timer);
  }, [input]);

  return (
    <div className="rounded-xl border border-line text-start overflow-hidden">
      <LanguageInputRow picker={picker} className="border-0 rounded-none border-b border-line px-3" />
      <div className="relative">
        <div
          role="group"
          aria-label={t("onboarding.welcome.languagesLabel")}
          className="max-h-[190px] overflow-y-auto p-2 [&>[role=list]]:grid [&>[role=list]]:grid-cols-3 [&>[role=list]]:gap-1"
        >
          <LanguageOptions
            picker={picker}
            noMatch={<p className="text-sm text-ink-2 px-1 py-2">{t("onboarding.welcome.noMatch", { query: picker.query.trim() })}</p>}
          />
        </div>
        <div className="pointer-events-none absolute inset-x-0 bottom-0 h-6 bg-gradient-to-t from-background to-transparent" />
      </div>
    </div>
  );
}

export function WelcomeStep({ progress, onContinue }: { progress?: StepProgress; onContinue: () => void }) {
  const preview = useOnboarding((s) => s.preview);
  const { t, i18n } = useTranslation();
  const languages = useOnboarding((s) => s.languages);
  const script = useOnboarding((s) => s.script);
  const [wave] = useState(() => !waved);
  useEffect(() => {
    waved = true;
  }, []);

  const chinese = languages.filter(isChinese);
  const weak = weakLanguages(languages);
  let hint: ReactNode = "";
  let tone: "quiet" | "warning" = "quiet";
  if (languages.length === 0) hint = t("onboarding.welcome.hint.pickOne");
  else if (weak.length > 0) {
    hint = t("onboarding.welcome.hint.weak", { count: weak.length, languages: languageListText(weak, i18n.language) });
    tone = "warning";
  }

  return (
    <OnboardingShell
      progress={progress}
      pill={<AppLanguageMenu preview={preview} />}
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
        <LanguagePanel languages={languages} />
        {chinese.length > 0 && (
          <div className="mt-4 flex flex-col gap-2 text-start" data-chinese-script>
            <p className="text-sm">{t("onboarding.welcome.chinese.question", { languages: languageListText(chinese, i18n.language) })}</p>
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

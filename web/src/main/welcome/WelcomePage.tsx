// What the main window shows on first use: the read and write features with
// the person's own shortcuts, the optional voice model for speaking, and one
// button that marks the first use as done and opens the settings.
import { useState, type ReactNode } from "react";
import { Trans, useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { HEART_IMAGE } from "../../assets/images";
import { KORVA_NAMESPACE } from "../../korva/languages";
import { Button } from "../components";
import { shortcutDisplayText } from "../pickers";
import { useMainStores, useModels, useSettingsStore } from "../stores";
import { useVoiceOverview } from "../voice";

const Key = ({ children }: { children?: ReactNode }) => (
  <kbd className="inline-block min-w-[1.5em] px-1.5 py-0.5 mx-0.5 rounded border border-line-strong bg-wash font-sans text-[0.85em]">
    {children}
  </kbd>
);

/** A text of the product namespace whose `<key>` element shows `shortcut` as a key. */
function KeyText({ textKey, shortcut }: { textKey: string; shortcut: string }) {
  return (
    <Trans
      ns={KORVA_NAMESPACE}
      i18nKey={textKey}
      values={{ shortcut }}
      components={{ key: <Key /> }}
      shouldUnescape
    />
  );
}

/** The shortcut text of a binding id, empty when the settings have no such binding. */
function useShortcut(id: string): string {
  const bindings = useSettingsStore((s) => s.settings?.bindings) as
    | Record<string, { current_binding?: string } | undefined>
    | undefined;
  return shortcutDisplayText(bindings?.[id]?.current_binding ?? "");
}

function VoiceBlock() {
  const { t } = useTranslation(KORVA_NAMESPACE);
  const models = useMainStores().models;
  const progressMap = useModels((s) => s.downloadProgress);
  const { voice, reload } = useVoiceOverview();
  const [busy, setBusy] = useState(false);
  const shortcut = useShortcut("korva_speak");

  const offered = voice?.recommended ?? null;
  const ready = voice?.current?.is_downloaded === true && voice.current.knows_language;
  const progress = offered ? progressMap[offered.id] : undefined;

  const download = async () => {
    if (!offered) return;
    setBusy(true);
    if (await models.getState().downloadModel(offered.id)) await models.getState().selectModel(offered.id);
    setBusy(false);
    await reload();
  };
  const use = async () => {
    if (!offered) return;
    await models.getState().selectModel(offered.id);
    await reload();
  };

  let next = null;
  if (ready) next = <p data-voice-state="ready">{t("welcome.voiceReady")}</p>;
  else if (offered && (busy || progress !== undefined || offered.is_downloading))
    next = (
      <p data-voice-state="downloading">
        {t("voice.model.downloading", { percent: Math.round(progress?.percentage ?? 0) })}
      </p>
    );
  else if (offered && !offered.is_downloaded)
    next = (
      <>
        <Button variant="outline" size="sm" onClick={() => void download()}>
          {t("voice.model.download", { model: offered.name, size: offered.size_mb })}
        </Button>
        <p className="text-xs text-mid-gray">{t("welcome.voiceLater")}</p>
      </>
    );
  else if (offered)
    next = (
      <Button variant="outline" size="sm" onClick={() => void use()}>
        {t("voice.model.use", { model: offered.name })}
      </Button>
    );

  return (
    <div data-welcome-voice="" className="flex flex-col items-start gap-2 text-sm pt-4 border-t border-line">
      <p>
        <KeyText textKey="welcome.voice" shortcut={shortcut} />
      </p>
      {next}
    </div>
  );
}

export function WelcomePage({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation(KORVA_NAMESPACE);
  const [completing, setCompleting] = useState(false);
  const read = useShortcut("korva_read");
  const write = useShortcut("korva_write");

  const start = async () => {
    setCompleting(true);
    try {
      await commands.completeOnboarding();
    } catch (e) {
      console.error("korva: failed to complete onboarding", e);
    }
    onComplete();
  };

  return (
    <div data-welcome="" className="min-h-screen flex items-center justify-center p-6">
      <div className="flex flex-wrap items-center justify-center gap-6 max-w-[56rem]">
        <div aria-hidden="true" className="flex flex-col items-center gap-3 w-[14rem]">
          <p className="text-3xl font-bold">{t("welcome.art")}</p>
          <img src={HEART_IMAGE} alt="" draggable={false} className="w-full h-auto" />
          <div className="self-end rounded-2xl bg-korva-card border border-line px-3 py-2 shadow-sm">
            <p lang="ja" className="text-[0.7rem] uppercase text-mid-gray">
              {t("welcome.bubbleLang")}
            </p>
            <p lang="ja">{t("welcome.bubbleSay")}</p>
          </div>
        </div>
        <div className="flex flex-col gap-4 max-w-[26rem]">
          <h1 className="text-2xl font-semibold">{t("welcome.title")}</h1>
          <p>{t("welcome.body")}</p>
          <ol className="list-decimal ps-5 flex flex-col gap-2">
            <li>{t("welcome.stepKey")}</li>
            <li data-step="read">
              <KeyText textKey="welcome.stepRead" shortcut={read} />
            </li>
            <li data-step="write">
              <KeyText textKey="welcome.stepWrite" shortcut={write} />
            </li>
          </ol>
          <div>
            <Button size="lg" disabled={completing} onClick={() => void start()}>
              {t("welcome.start")}
            </Button>
          </div>
          <VoiceBlock />
        </div>
      </div>
    </div>
  );
}

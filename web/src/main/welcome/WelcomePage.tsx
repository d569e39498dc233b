// What the main window shows on first use: the read and write features with
// the person's own shortcuts, the optional voice model for speaking, and one
// button that marks the first use as done and opens the settings.
import { useState, type ReactNode } from "react";
import { Trans, useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { HEART_IMAGE } from "../../assets/images";
import { KORVA_NAMESPACE } from "../../korva/languages";
import { shortcutDisplayText } from "../pickers";
import { useMainStores, useModels, useSettingsStore } from "../stores";
import { DownloadProgress, useVoiceOverview } from "../voice";

const Key = ({ children }: { children?: ReactNode }) => <kbd className="korva-kbd mx-0.5">{children}</kbd>;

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
  else if (offered && (busy || progress !== undefined || offered.is_downloading)) {
    const percent = Math.round(progress?.percentage ?? 0);
    next = (
      <div data-voice-state="downloading">
        <DownloadProgress percent={percent} label={t("voice.model.downloading", { percent })} />
      </div>
    );
  } else if (offered && !offered.is_downloaded)
    next = (
      <>
        <div>
          <button type="button" className="korva-btn korva-btn-blue" onClick={() => void download()}>
            {t("voice.model.download", { model: offered.name, size: offered.size_mb })}
          </button>
        </div>
        <p className="korva-note">{t("welcome.voiceLater")}</p>
      </>
    );
  else if (offered)
    next = (
      <div>
        <button type="button" className="korva-btn korva-btn-blue" onClick={() => void use()}>
          {t("voice.model.use", { model: offered.name })}
        </button>
      </div>
    );

  return (
    <div data-welcome-voice="" className="korva-welcome-voice">
      <p>
        <KeyText textKey="welcome.voice" shortcut={shortcut} />
      </p>
      {next}
    </div>
  );
}

export function WelcomePage({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation(KORVA_NAMESPACE);
  const models = useMainStores().models;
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
    // Completing may have chosen a model already on disk. The core announces
    // it, but a press right after the page opened can come before the model
    // store listens: the selection is read again here, so the settings never
    // open saying there is no model.
    void models.getState().loadCurrentModel();
    onComplete();
  };

  return (
    <div data-welcome="" className="korva-welcome">
      <div aria-hidden="true" className="korva-welcome-art">
        <p className="korva-display">{t("welcome.art")}</p>
        <img src={HEART_IMAGE} alt="" draggable={false} />
        <div className="korva-welcome-bubble">
          {/* Japanese runs left to right under a right-to-left interface too. */}
          <span lang="ja" dir="ltr" className="korva-eyebrow">
            {t("welcome.bubbleLang")}
          </span>
          <span lang="ja" dir="ltr">
            {t("welcome.bubbleSay")}
          </span>
        </div>
      </div>
      <div className="korva-welcome-copy">
        <h1 className="korva-display">{t("welcome.title")}</h1>
        <p className="korva-lead">{t("welcome.body")}</p>
        <ol className="korva-steps">
          <li>
            <span className="korva-num">1</span>
            <span>{t("welcome.stepKey")}</span>
          </li>
          <li data-step="read">
            <span className="korva-num">2</span>
            <span>
              <KeyText textKey="welcome.stepRead" shortcut={read} />
            </span>
          </li>
          <li data-step="write">
            <span className="korva-num">3</span>
            <span>
              <KeyText textKey="welcome.stepWrite" shortcut={write} />
            </span>
          </li>
        </ol>
        <div>
          <button type="button" className="korva-btn korva-btn-blue" disabled={completing} onClick={() => void start()}>
            {t("welcome.start")}
          </button>
        </div>
        <VoiceBlock />
      </div>
    </div>
  );
}

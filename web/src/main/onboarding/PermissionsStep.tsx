// The step that asks Windows for the microphone, inside the guided flow and
// alone as the screen the main window shows while the microphone is denied.
import { useTranslation } from "react-i18next";
import { DoneCheck, Spinner } from "../components";
import { FrameButton, OnboardingShell, ScreenHeader, ScreenMain, type StepProgress } from "./frame";
import { usePermissions, type PermissionsCheck } from "./permissions";
import { onboardingStore, useOnboarding } from "./progress";

function MicrophoneIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <g fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
        <rect x="9" y="3" width="6" height="11" rx="3" />
        <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21" />
      </g>
    </svg>
  );
}

export function PermissionsStep({
  permissions,
  progress,
  onBack,
  onContinue,
}: {
  permissions: PermissionsCheck;
  progress?: StepProgress;
  onBack?: () => void;
  onContinue: () => void;
}) {
  const { t } = useTranslation();
  const welcomeBack = useOnboarding((s) => s.welcomeBack);
  const status = permissions.microphone;

  const proceed = () => {
    if (onboardingStore.getState().welcomeBack) onboardingStore.getState().set({ welcomeBack: false });
    onContinue();
  };

  const banner = welcomeBack ? (
    <p className="inline-flex items-center gap-2 text-sm text-moss" data-welcome-back>
      <DoneCheck />
      {t("onboarding.permissions.welcomeBack")}
    </p>
  ) : undefined;

  return (
    <OnboardingShell
      progress={progress}
      onBack={onBack}
      hint={permissions.allGranted ? "" : t("onboarding.permissions.hintMicrophone")}
      primary={
        <FrameButton disabled={!permissions.allGranted} onClick={proceed}>
          {t("onboarding.shell.continue")}
        </FrameButton>
      }
    >
      <ScreenMain
        header={
          <ScreenHeader
            above={banner}
            title={t("onboarding.permissions.titleWindows")}
            subtitle={t("onboarding.permissions.subtitleWindows")}
          />
        }
      >
        <div className="w-full max-w-[520px] mx-auto rounded-xl border border-line text-start">
          <div className="flex items-center gap-4 p-4" data-permission="microphone" data-status={status}>
            <span className="flex items-center justify-center w-10 h-10 rounded-lg bg-wash shrink-0">
              <MicrophoneIcon />
            </span>
            <div className="flex-1 min-w-0">
              <div className="font-semibold">{t("onboarding.permissions.microphone.name")}</div>
              {status === "waiting" ? (
                <p className="text-sm text-text">{t("onboarding.permissions.turnOnWindows")}</p>
              ) : (
                <p className="text-sm text-ink-2">{t("onboarding.permissions.microphone.why")}</p>
              )}
            </div>
            <div className="shrink-0">
              {status === "granted" ? (
                <span className="inline-flex items-center gap-1.5 text-sm font-semibold text-moss">
                  <DoneCheck />
                  {t("onboarding.permissions.allowed")}
                </span>
              ) : status === "waiting" ? (
                <span className="inline-flex items-center gap-1.5 text-sm text-ink-2">
                  <Spinner />
                  {t("onboarding.permissions.waiting")}
                </span>
              ) : (
                // On Windows the microphone is the only permission, so it is
                // always the first one still missing.
                <FrameButton kind="outline" disabled={status === "checking"} onClick={() => void permissions.requestMicrophone()}>
                  {t("onboarding.permissions.allow")}
                </FrameButton>
              )}
            </div>
          </div>
        </div>
      </ScreenMain>
    </OnboardingShell>
  );
}

/** The step alone, with real checks: no progress marks, no Back. */
export function PermissionsScreen({ onComplete }: { onComplete: () => void }) {
  const permissions = usePermissions(false);
  if (!permissions.checked) return null;
  return <PermissionsStep permissions={permissions} onContinue={onComplete} />;
}

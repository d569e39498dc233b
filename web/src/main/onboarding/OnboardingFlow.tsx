// The guided six-step setup: welcome, permissions (only when one is missing),
// model, demo, try, done. Each step's buttons move through the progress store,
// so the step on screen survives a reload. As a preview it runs on the
// defaults, stores nothing and puts the interface language back at its end.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { i18n } from "../../shell/runtime";
import { FrameButton, OnboardingShell, ScreenHeader, ScreenMain, type StepProgress } from "./frame";
import { FlowModelStep } from "./FlowModelStep";
import { usePermissions } from "./permissions";
import { PermissionsStep } from "./PermissionsStep";
import { flowNavigation } from "./navigation";
import { ONBOARDING_STEPS, onboardingStore, useOnboarding, type OnboardingStep } from "./progress";

const isStep = (name: unknown): name is OnboardingStep => (ONBOARDING_STEPS as readonly unknown[]).includes(name);
import { WelcomeStep } from "./WelcomeStep";

const INTERIM_TITLES: Partial<Record<OnboardingStep, string>> = {
  demo: "onboarding.demo.title",
  try: "onboarding.try.title",
  done: "onboarding.done.title",
};

/** A step whose own screen is not part of this page yet: its frame, title and moves. */
function InterimStep({ step, progress, onBack, onForward }: { step: OnboardingStep; progress: StepProgress; onBack: () => void; onForward: () => void }) {
  const { t } = useTranslation();
  const label = step === "demo" ? t("onboarding.demo.tryIt") : step === "done" ? t("onboarding.done.finish") : t("onboarding.shell.continue");
  return (
    <OnboardingShell progress={progress} onBack={onBack} primary={<FrameButton onClick={onForward}>{label}</FrameButton>}>
      <ScreenMain header={<ScreenHeader title={t(INTERIM_TITLES[step] ?? "")} />} />
    </OnboardingShell>
  );
}

export function OnboardingFlow({
  preview = false,
  previewStep = null,
  onComplete,
}: {
  preview?: boolean;
  /** A step name; anything else starts the preview on the first step. */
  previewStep?: string | null;
  onComplete: () => void;
}) {
  const [started, setStarted] = useState(false);
  const permissions = usePermissions(preview);
  const step = useOnboarding((s) => s.step);

  useEffect(() => {
    const store = onboardingStore.getState();
    store.reset(preview);
    if (preview && isStep(previewStep)) onboardingStore.getState().set({ step: previewStep });
    const language = i18n.language;
    setStarted(true);
    return () => {
      if (!preview) return;
      onboardingStore.getState().reset(false);
      if (i18n.language !== language) void i18n.changeLanguage(language);
    };
  }, [preview, previewStep]);

  if (!started || !permissions.checked) return null;

  const steps = ONBOARDING_STEPS.filter((s) => s !== "permissions" || permissions.needed);
  const current = steps.includes(step) ? step : steps[0];
  const progress: StepProgress = { index: steps.indexOf(current), count: steps.length };
  const nav = flowNavigation(steps, onComplete);

  let screen: ReactNode;
  switch (current) {
    case "welcome":
      screen = <WelcomeStep progress={progress} onContinue={nav.next} />;
      break;
    case "permissions":
      screen = <PermissionsStep permissions={permissions} progress={progress} onBack={nav.back} onContinue={nav.plainNext} />;
      break;
    case "model":
      screen = <FlowModelStep preview={preview} progress={progress} nav={nav} />;
      break;
    case "demo":
      screen = <InterimStep step="demo" progress={progress} onBack={nav.back} onForward={nav.plainNext} />;
      break;
    case "try":
      screen = <InterimStep step="try" progress={progress} onBack={nav.back} onForward={() => nav.go("done")} />;
      break;
    case "done":
      screen = <InterimStep step="done" progress={progress} onBack={() => nav.go("try")} onForward={nav.finish} />;
      break;
  }
  return <div data-onboarding-step={current}>{screen}</div>;
}

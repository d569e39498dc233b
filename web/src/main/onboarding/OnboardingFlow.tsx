// The guided six-step setup: welcome, permissions (only when one is missing),
// model, demo, try, done. Each step's buttons move through the progress store,
// so the step on screen survives a reload. As a preview it runs on the
// defaults, stores nothing and puts the interface language back at its end.
import { useEffect, useState, type ReactNode } from "react";
import { i18n } from "../../shell/runtime";
import { osPlatform } from "../../shell/services";
import { modelCatalog } from "../catalog/model-catalog";
import { useSettingsStore } from "../stores";
import { type StepProgress } from "./frame";
import { FlowModelStep } from "./FlowModelStep";
import { usePermissions } from "./permissions";
import { PermissionsStep } from "./PermissionsStep";
import { flowNavigation } from "./navigation";
import { ONBOARDING_STEPS, onboardingStore, useOnboarding, type OnboardingStep } from "./progress";
import { DemoStep, TryProgressProvider, TryStep, type OsType } from "./try";

const isStep = (name: unknown): name is OnboardingStep => (ONBOARDING_STEPS as readonly unknown[]).includes(name);
import { WelcomeStep } from "./WelcomeStep";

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
  const downloadId = useOnboarding((s) => s.downloadId);
  const selectedModel = useSettingsStore((s) => s.settings?.selected_model ?? null);
  const os = (osPlatform() ?? "windows") as OsType;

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
      screen = <DemoStep progress={progress} os={os} onBack={nav.back} onContinue={nav.plainNext} />;
      break;
    // One screen for both, so that arriving at the done stage animates in place.
    case "try":
    case "done":
      screen = (
        <TryStep
          progress={progress}
          os={os}
          finished={current === "done"}
          model={modelCatalog.model(downloadId ?? "") ?? modelCatalog.model(selectedModel ?? "") ?? null}
          onChangeModel={() => nav.go("model")}
          onEdit={nav.edit}
          onBack={nav.back}
          onArrive={() => nav.go("done")}
          onUnfinish={() => nav.go("try")}
          onDone={nav.finish}
        />
      );
      break;
  }
  return (
    <TryProgressProvider store={onboardingStore}>
      <div data-onboarding-step={current}>{screen}</div>
    </TryProgressProvider>
  );
}

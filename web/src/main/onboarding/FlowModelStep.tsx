// The model step inside the guided flow: the choices for the progress's
// languages; choosing records the model, starts its download (never in a
// preview) and moves on.
import { useMainStores } from "../stores";
import type { FlowNavigation } from "./navigation";
import type { StepProgress } from "./frame";
import { chooseModelDownload, useOnboardingModelChoices } from "./model-choices";
import { ModelStep } from "./ModelStep";
import { onboardingStore, useOnboarding } from "./progress";

export function FlowModelStep({ preview, progress, nav }: { preview: boolean; progress: StepProgress; nav: FlowNavigation }) {
  const languages = useOnboarding((s) => s.languages);
  const models = useMainStores().models;
  const choices = useOnboardingModelChoices(languages, preview);

  const onBack = () => {
    const returnTo = onboardingStore.getState().returnTo;
    if (returnTo) nav.go(returnTo);
    else nav.back();
  };
  const onChoose = async (id: string) => {
    if (!preview) {
      const started = await chooseModelDownload(id, onboardingStore.getState().downloadId, choices, (registryId) =>
        models.getState().cancelDownload(registryId),
      );
      if (!started) return;
    }
    onboardingStore.getState().set({ modelId: id, downloadId: id });
    nav.next();
  };
  return <ModelStep progress={progress} models={choices} onBack={onBack} onChoose={(id) => void onChoose(id)} />;
}

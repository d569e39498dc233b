// The model step alone, to pick a model in place of a retired one: it starts
// from the person's spoken languages with no model chosen, downloads the
// choice and, once it is on disk, selects it and forgets the progress.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { useMainStores, useSettings } from "../stores";
import type { ModelState } from "../stores/models";
import { chooseModelDownload, useOnboardingModelChoices } from "./model-choices";
import { ModelStep } from "./ModelStep";
import { clearOnboardingProgress, onboardingStore, useOnboarding } from "./progress";

export function ReplaceModelScreen({ onBack, onComplete }: { onBack: () => void; onComplete: () => void }) {
  const { settings } = useSettings();
  const models = useMainStores().models;
  const [ready, setReady] = useState(false);
  const languages = useOnboarding((s) => s.languages);
  const downloadId = useOnboarding((s) => s.downloadId);
  const choices = useOnboardingModelChoices(languages, false);
  const registry = useStore(models, (s: ModelState) => s.models);
  const selecting = useRef(false);

  // Start from the stored progress with the person's languages and no model.
  useEffect(() => {
    if (ready || settings === null) return;
    const store = onboardingStore.getState();
    store.reset(false);
    const spoken = settings.spoken_languages ?? [];
    onboardingStore
      .getState()
      .set({ ...(spoken.length > 0 ? { languages: [...spoken] } : {}), modelId: null, extraModelId: null, downloadId: null });
    setReady(true);
  }, [ready, settings]);

  // The chosen model on disk: select it once, then the screen is done.
  useEffect(() => {
    if (!ready || downloadId === null || selecting.current) return;
    const model = choices.offered.find((m) => m.id === downloadId);
    const info = model && choices.infoFor(model);
    if (!info?.is_downloaded) return;
    selecting.current = true;
    void models
      .getState()
      .selectModel(info.id)
      .then((ok) => {
        if (!ok) {
          selecting.current = false;
          return;
        }
        clearOnboardingProgress();
        onComplete();
      });
  }, [choices, downloadId, models, onComplete, ready, registry]);

  if (!ready) return null;

  const onChoose = async (id: string) => {
    const started = await chooseModelDownload(id, onboardingStore.getState().downloadId, choices, (registryId) =>
      models.getState().cancelDownload(registryId),
    );
    if (started) onboardingStore.getState().set({ modelId: id, downloadId: id });
  };
  return <ModelStep models={choices} onBack={onBack} onChoose={(id) => void onChoose(id)} />;
}

// The main window's page: decides the first screen once, shows it, and starts
// the core's shortcut and input services the first time the main screen shows.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { osPlatform } from "../shell/services";
import { Button, NoticesPanel } from "./components";
import {
  clearOnboardingProgress,
  ModelMigrationScreen,
  OnboardingFlow,
  PermissionsScreen,
  ReplaceModelScreen,
} from "./onboarding";
import { useDebugShortcut } from "./shell/debug-shortcut";
import { deleteRetiredModels, finishGate, pickMigrationModel, runScreenGate, startCoreServices, type Screen } from "./shell/gate";
import { MainScreen, type DebugActions } from "./shell/MainScreen";
import type { SectionId } from "./shell/sections";
import { useMainStores, useSettings } from "./stores";
import { WelcomePage } from "./welcome";

/**
 * `onFirstScreen`: called once a screen is on the page (the first screen is
 * decided by asking the core, and until then the page is its bare background).
 */
export function App({ onFirstScreen }: { onFirstScreen?: () => void } = {}) {
  const { t } = useTranslation();
  const stores = useMainStores();
  // Reading the settings starts the store.
  useSettings();
  const [screen, setScreen] = useState<Screen | null>(null);
  const [previewStep, setPreviewStep] = useState<string | null>(null);
  const [retiredModelId, setRetiredModelId] = useState<string | null>(null);
  const [activeSection, setActiveSection] = useState<SectionId>("korva");
  const gateRan = useRef(false);
  const servicesStarted = useRef(false);

  useDebugShortcut(stores.settings);

  useEffect(() => {
    if (gateRan.current) return;
    gateRan.current = true;
    void runScreenGate(osPlatform()).then((result) => {
      setRetiredModelId(result.retiredModelId);
      setScreen(result.screen);
    });
  }, []);

  useEffect(() => {
    if (screen !== "done" || servicesStarted.current) return;
    servicesStarted.current = true;
    void startCoreServices();
    const settings = stores.settings.getState();
    void settings.refreshAudioDevices();
    void settings.refreshOutputDevices();
  }, [screen, stores.settings]);

  const debug: DebugActions = {
    onPreviewStep: setPreviewStep,
    onRunOnboarding: () => {
      clearOnboardingProgress();
      setScreen("flow");
    },
    onRunMigration: () => {
      const selected = String(stores.settings.getState().settings?.selected_model ?? "");
      pickMigrationModel(selected)
        .then((id) => {
          if (id === null) return;
          setRetiredModelId(id);
          setScreen("migration");
        })
        .catch((e) => console.error("Failed to check for old-format models:", e));
    },
  };

  const done = useCallback(() => setScreen("done"), []);

  let content = null;
  if (previewStep !== null) {
    content = (
      <>
        <OnboardingFlow preview previewStep={previewStep} onComplete={() => setPreviewStep(null)} />
        <Button
          variant="secondary"
          data-exit-preview=""
          className="fixed top-3 end-3 z-50"
          onClick={() => setPreviewStep(null)}
        >
          {t("settings.debug.onboardingPreview.exitButton")}
        </Button>
      </>
    );
  } else if (screen === "flow") {
    content = <WelcomePage onComplete={done} />;
  } else if (screen === "permissions") {
    content = <PermissionsScreen onComplete={() => void finishGate(retiredModelId).then(setScreen)} />;
  } else if (screen === "migration" && retiredModelId !== null) {
    content = (
      <ModelMigrationScreen
        inUseModelId={retiredModelId}
        onComplete={done}
        onChooseAnother={() => setScreen("replaceModel")}
      />
    );
  } else if (screen === "replaceModel") {
    content = (
      <ReplaceModelScreen
        onBack={() => setScreen("migration")}
        onComplete={() => void deleteRetiredModels().then(done)}
      />
    );
  } else if (screen === "done" || screen === "migration") {
    content = <MainScreen activeSection={activeSection} onSectionChange={setActiveSection} debug={debug} />;
  }

  const screenShown = content !== null;
  useEffect(() => {
    if (screenShown) onFirstScreen?.();
  }, [screenShown, onFirstScreen]);

  return (
    <>
      {content}
      <NoticesPanel />
    </>
  );
}

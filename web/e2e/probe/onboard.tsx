// A test page, never packed into the executable: one onboarding screen over
// the page stores, chosen by the address, for the browser tests of the guided
// flow, its preview and the stand-alone screens.
//   ?screen=preview&step=<step>   the guided flow as the debug page previews it
//   ?screen=flow                  the guided flow on the stored progress
//   ?screen=permissions           the microphone permission screen
//   ?screen=migration&inUse=<id>  the migration screen
//   ?screen=replace               the replace-model screen
// When a screen completes (or asks for another model) the page shows a line
// saying so, with `data-ended` naming the callback.
import "../../src/shell/runtime";
import "../../src/korva/languages";
import "./onboard.css";
import { useState } from "react";
import { mountPage } from "../../src/shell/mount";
import { startMainWindow } from "../../src/shell/page-start";
import {
  ModelMigrationScreen,
  OnboardingFlow,
  PermissionsScreen,
  ReplaceModelScreen,
  onboardingStore,
} from "../../src/main/onboarding";
import { createMainStores, initializeMainStores, StoresProvider } from "../../src/main/stores";

const params = new URLSearchParams(window.location.search);
const stores = createMainStores();
(window as unknown as { __onboard: unknown }).__onboard = { stores, onboardingStore };

function Ended({ name }: { name: string }) {
  return <p data-ended={name}>ended: {name}</p>;
}

function Screen() {
  const [ended, setEnded] = useState<string | null>(null);
  const [migrating, setMigrating] = useState(true);
  if (ended) return <Ended name={ended} />;
  switch (params.get("screen")) {
    case "preview":
      // The main window puts an exit button over a preview; this one only unmounts it.
      return (
        <>
          <OnboardingFlow preview previewStep={params.get("step")} onComplete={() => setEnded("complete")} />
          <button type="button" data-probe-exit className="fixed top-1 start-1/2 z-50 text-xs" onClick={() => setEnded("exit")}>
            exit
          </button>
        </>
      );
    case "flow":
      return <OnboardingFlow onComplete={() => setEnded("complete")} />;
    case "permissions":
      return <PermissionsScreen onComplete={() => setEnded("complete")} />;
    case "migration":
      return migrating ? (
        <ModelMigrationScreen
          inUseModelId={params.get("inUse") ?? ""}
          onComplete={() => setEnded("complete")}
          onChooseAnother={() => setMigrating(false)}
        />
      ) : (
        <ReplaceModelScreen onBack={() => setMigrating(true)} onComplete={() => setEnded("complete")} />
      );
    case "replace":
      return <ReplaceModelScreen onBack={() => setEnded("back")} onComplete={() => setEnded("complete")} />;
  }
  return <p>unknown screen</p>;
}

startMainWindow();
void initializeMainStores(stores).then(() =>
  mountPage(
    <StoresProvider stores={stores}>
      <Screen />
    </StoresProvider>,
  ),
);

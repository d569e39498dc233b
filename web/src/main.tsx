// Entry of the main window's page: the page runtime, the platform and theme,
// the page stores (started without waiting), then the page.
import "./shell/runtime";
import "./korva/languages";
import "./styles/main.css";
import { App } from "./main/App";
import { createMainStores, StoresProvider } from "./main/stores";
import { holdShowing } from "./shell/host";
import { mountPage } from "./shell/mount";
import { startMainWindow } from "./shell/page-start";

// Older engines lack the own-property test the page's libraries use.
if (typeof Object.hasOwn !== "function") {
  Object.defineProperty(Object, "hasOwn", {
    value: (object: object, key: PropertyKey) => Object.prototype.hasOwnProperty.call(object, key),
    configurable: true,
    writable: true,
  });
}

startMainWindow();
// The window shows the page once its first screen is on it: never the bare
// background it has while the core is asked which screen that is (seconds on
// a busy machine).
const firstScreen = holdShowing();
const stores = createMainStores();
void stores.models.getState().initialize().catch((e) => console.error("Failed to start the model store:", e));
void stores.jobs.getState().initialize().catch((e) => console.error("Failed to start the job store:", e));
void stores.notices.getState().initialize().catch((e) => console.error("Failed to start the notices:", e));
mountPage(
  <StoresProvider stores={stores}>
    <App onFirstScreen={firstScreen} />
  </StoresProvider>,
);

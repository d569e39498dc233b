// Entry of the recording overlay window's page.
import { listen } from "../shell/host";
import { syncLanguageFromSettings } from "../shell/runtime";
import { mountPage } from "../shell/mount";
import { startSmallWindow } from "../shell/page-start";

startSmallWindow();
// The overlay lives as long as the application: it takes up a language change
// of the main window each time it is shown.
listen("show-overlay", () => void syncLanguageFromSettings()).catch((error) =>
  console.warn("Failed to listen to show-overlay:", error),
);
mountPage();

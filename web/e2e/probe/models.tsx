// A test page, never packed into the executable: one of the models branch's
// screens over the page stores, as the main window would show it.
// ?view=models|postprocessing|selector; ?theme=dark|light. The interface language
// and its direction come from the settings, as on the main page.
import "../../src/shell/runtime";
import "./models.css";
import { mountPage } from "../../src/shell/mount";
import { createMainStores, initializeMainStores, StoresProvider, useSettings } from "../../src/main/stores";
import { ModelSelector } from "../../src/main/footer/ModelSelector";
import { PostProcessingSettings } from "../../src/main/sections/postprocessing";
import { ModelsPage } from "../../src/main/sections/models";
import { NoticesPanel } from "../../src/main/components";

const params = new URLSearchParams(window.location.search);
const theme = params.get("theme");
if (theme) document.documentElement.setAttribute("data-theme", theme);
const view = params.get("view") ?? "postprocessing";

const stores = createMainStores();
(window as unknown as { __models: unknown }).__models = { stores };

function Screen() {
  // Reading the settings starts the store, as the shell does.
  useSettings();
  if (view === "selector")
    return (
      <footer className="fixed bottom-0 inset-x-0 h-10 border-t border-line flex items-center px-3 bg-background" data-view="selector">
        <ModelSelector />
      </footer>
    );
  if (view === "models")
    return (
      <main className="p-6 h-screen flex flex-col" data-view="models">
        <ModelsPage onChangeLanguages={() => document.body.setAttribute("data-changed-languages", "")} />
      </main>
    );
  return (
    <main className="p-6 h-screen overflow-y-auto" data-view="postprocessing">
      <PostProcessingSettings />
    </main>
  );
}

void initializeMainStores(stores).then(() =>
  mountPage(
    <StoresProvider stores={stores}>
      <Screen />
      <NoticesPanel />
    </StoresProvider>,
  ),
);

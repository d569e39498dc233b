// A test page, never packed into the executable: one section of the main
// window (?section=advanced|debug|about|korva, or whatsnew: the What's New
// dialog over the fixture notes of sections54-notes/) over the page stores, as the
// main window shows it, with the notices panel and toasts. The debug page's
// three actions are recorded in `window.__sections.actions`.
import "../../src/shell/runtime";
import "../../src/korva/languages";
import "./sections54.css";
import { useState } from "react";
import { mountPage } from "../../src/shell/mount";
import { startMainWindow } from "../../src/shell/page-start";
import { NoticesPanel } from "../../src/main/components";
import { createMainStores, StoresProvider, type MainStores } from "../../src/main/stores";
import { AdvancedSettings } from "../../src/main/sections/advanced";
import { DebugSettings } from "../../src/main/sections/debug";
import { KorvaHome } from "../../src/main/sections/korva";
import { AboutPage, WhatsNewDialog } from "../../src/main/sections/about";
import { buildRegistry, latestReleaseNote, notePlatform } from "../../src/main/sections/about/release-notes";
import { osPlatform } from "../../src/shell/services";

const stores: MainStores = createMainStores();
const actions: unknown[][] = [];
(window as unknown as { __sections: unknown }).__sections = { stores, actions };

// Fixture notes in place of the page's own folder, which holds none.
const fixtureNotes = buildRegistry(
  import.meta.glob<string>("./sections54-notes/release-notes/*.md", { query: "?raw", import: "default", eager: true }),
);

function FixtureWhatsNew() {
  const [open, setOpen] = useState(true);
  const note = latestReleaseNote(fixtureNotes, notePlatform(osPlatform()));
  if (!note) return <p>no note</p>;
  return (
    <WhatsNewDialog
      note={note}
      open={open}
      onDismiss={() => {
        actions.push(["dismissed"]);
        setOpen(false);
      }}
    />
  );
}

const section = new URLSearchParams(window.location.search).get("section") ?? "advanced";

function Section() {
  switch (section) {
    case "debug":
      return (
        <DebugSettings
          onPreviewStep={(step) => actions.push(["preview", step])}
          onRunOnboarding={() => actions.push(["onboarding"])}
          onRunMigration={() => actions.push(["migration"])}
        />
      );
    case "about":
      return <AboutPage />;
    case "korva":
      return <KorvaHome />;
    case "whatsnew":
      return <FixtureWhatsNew />;
    default:
      return <AdvancedSettings />;
  }
}

startMainWindow();
void stores.notices.getState().initialize();
mountPage(
  <StoresProvider stores={stores}>
    <main className="p-6">
      <Section />
    </main>
    <NoticesPanel />
  </StoresProvider>,
);

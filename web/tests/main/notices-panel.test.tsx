// @vitest-environment happy-dom
// The main window's toasts as the core's notices reach them: the title, the
// explanation and the detail each code shows, in the interface's language.
import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
const { i18n } = await import("../../src/shell/language");
const { NoticesButton, NoticesPanel, TOAST_MS } = await import("../../src/main/components/notices");
const { createMainStores, StoresProvider } = await import("../../src/main/stores");

let view: Rendered | null = null;

beforeEach(() => {
  host.answer = answering({ get_active_notices: [] });
});
afterEach(async () => {
  vi.useRealTimers();
  await view?.unmount();
  view = null;
  await i18n.changeLanguage("en");
  showWindow(true);
});

// The page of a hidden window is "hidden"; showing the window tells it.
let visibility: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
function showWindow(shown: boolean) {
  visibility = shown ? "visible" : "hidden";
  document.dispatchEvent(new Event("visibilitychange"));
}

const fallback = {
  code: "MicrophoneFallback",
  level: "warning",
  source: "dictation",
  detail: "ru_mic2 is not connected; recording from the default microphone until it is back",
};

const settingsReset = {
  code: "SettingsReset",
  level: "warning",
  source: "settings",
  detail: "The unreadable settings file was kept as /data/settings_store.json.corrupt-20260101T120000Z",
};

test.each([
  {
    language: "en",
    notice: fallback,
    lines: [
      "Recording from Default Microphone",
      "The microphone selected in Settings isn't connected, so korva is recording from the default microphone. " +
        "It switches back once the selected one is connected again.",
      fallback.detail,
    ],
  },
  {
    language: "fr",
    notice: fallback,
    lines: [
      "Enregistrement avec le micro par défaut",
      "Le micro choisi dans les paramètres n'est pas branché, donc korva enregistre avec le micro par défaut. " +
        "Il reprendra le micro choisi dès qu'il sera rebranché.",
      fallback.detail,
    ],
  },
  // A model that failed to load may be tried again or replaced...
  {
    language: "en",
    notice: { code: "ModelLoadFailed", level: "error", source: "dictation", detail: "Tiny: bad magic" },
    lines: ["Failed to Load Model", "korva couldn't load this model. Try again or choose a different one.", "Tiny: bad magic"],
  },
  // ...but no other model loads from a models folder korva cannot read.
  {
    language: "en",
    notice: {
      code: "ModelLoadFailed",
      level: "error",
      source: "dictation",
      detail: "The models folder /d/korva models cannot be read: Permission denied (os error 13)",
    },
    lines: [
      "Failed to Load Model",
      "korva can't read its models folder, so no model can load. Let korva read the folder, then try again.",
      "The models folder /d/korva models cannot be read: Permission denied (os error 13)",
    ],
  },
  {
    language: "en",
    notice: settingsReset,
    lines: [
      "Settings Were Reset",
      "korva couldn't read its settings and started again from the defaults. It deletes nothing from the " +
        "history until you choose a history limit or a retention period in Settings.",
      settingsReset.detail,
    ],
  },
  {
    language: "fr",
    notice: settingsReset,
    lines: [
      "Paramètres réinitialisés",
      "korva n'a pas pu lire ses paramètres et est reparti des valeurs par défaut. Il ne supprime rien de " +
        "l'historique tant que tu n'as pas choisi une limite d'historique ou une durée de conservation dans les Paramètres.",
      settingsReset.detail,
    ],
  },
  // No file was kept: the limit or period was not in the settings as read.
  // The reason is worded, not shown as it is.
  {
    language: "en",
    notice: { ...settingsReset, detail: "retention_not_read" },
    lines: [
      "Settings Were Reset",
      "korva couldn't read your history limit or retention period from its settings and uses the defaults. It " +
        "deletes nothing from the history until you choose a history limit or a retention period in Settings.",
    ],
  },
  {
    language: "fr",
    notice: { ...settingsReset, detail: "retention_not_read" },
    lines: [
      "Paramètres réinitialisés",
      "korva n'a pas pu lire la limite d'historique ou la durée de conservation dans ses paramètres et utilise les " +
        "valeurs par défaut. Il ne supprime rien de l'historique tant que tu n'as pas choisi une limite d'historique " +
        "ou une durée de conservation dans les Paramètres.",
    ],
  },
  // A take that could not start at all keeps its own words.
  {
    language: "en",
    notice: { code: "NoMicrophone", level: "error", source: "dictation", detail: "unplugged" },
    lines: [
      "No Microphone Found",
      "No audio input device was detected. Please connect a microphone or headset and try again.",
      "unplugged",
    ],
  },
  // A sound server without any microphone: the explanation is the whole
  // story, said once, in the page's language.
  {
    language: "en",
    notice: { code: "NoMicrophone", level: "error", source: "dictation", detail: "no_input_device" },
    lines: ["No Microphone Found", "No audio input device was detected. Please connect a microphone or headset and try again."],
  },
  {
    language: "fr",
    notice: { code: "NoMicrophone", level: "error", source: "dictation", detail: "no_input_device" },
    lines: ["Aucun micro trouvé", "Aucun périphérique d'entrée audio n'a été détecté. Branche un micro ou un casque et réessaie."],
  },
  // Without a sound server the reason is worded, never shown as its code.
  {
    language: "en",
    notice: { code: "NoMicrophone", level: "error", source: "dictation", detail: "no_sound_server" },
    lines: [
      "No Microphone Found",
      "korva found no sound server (PulseAudio, or PipeWire with its PulseAudio service), so there is no " +
        "microphone to record from. Start one, then dictate again.",
    ],
  },
  {
    language: "fr",
    notice: { code: "NoMicrophone", level: "error", source: "dictation", detail: "no_sound_server" },
    lines: [
      "Aucun micro trouvé",
      "korva n'a trouvé aucun serveur de son (PulseAudio, ou PipeWire avec son service PulseAudio) : il n'y a " +
        "donc aucun micro depuis lequel enregistrer. Lance un serveur de son, puis dicte à nouveau.",
    ],
  },
])("in $language a $notice.code notice toasts with its own words", async ({ language, notice, lines }) => {
  await i18n.changeLanguage(language);
  const stores = createMainStores();
  await stores.notices.getState().initialize();
  view = await render(
    <StoresProvider stores={stores}>
      <NoticesPanel />
    </StoresProvider>,
  );
  await act(async () => host.deliver("notices-changed", { notices: [notice], raised: notice }));
  const toast = view.container.querySelector("[data-notice-level]");
  expect(toast?.getAttribute("data-notice-level")).toBe(notice.level);
  expect([...toast!.querySelectorAll("p")].map((p) => p.textContent)).toEqual(lines);
});

// The list as the main screen has it, below the footer's count, or as the
// first-run screens have it, without a footer.
async function renderPanel({ footer = true } = {}) {
  const stores = createMainStores();
  await stores.notices.getState().initialize();
  view = await render(
    <StoresProvider stores={stores}>
      {footer && <NoticesButton />}
      <NoticesPanel />
    </StoresProvider>,
  );
  return stores;
}
const toastTitles = () => [...view!.container.querySelectorAll("[data-notice-level] p:first-child")].map((p) => p.textContent);

// korva usually sits in the tray: a notice raised while its window is hidden
// still pops up when the window is next shown, for the toast's whole time.
test("a notice raised while the window is hidden toasts once the window is shown", async () => {
  showWindow(false);
  await renderPanel();
  vi.useFakeTimers();
  await act(async () => host.deliver("notices-changed", { notices: [fallback], raised: fallback }));
  await act(async () => void vi.advanceTimersByTime(TOAST_MS * 10));
  expect(toastTitles()).toEqual(["Recording from Default Microphone"]);

  await act(async () => showWindow(true));
  await act(async () => void vi.advanceTimersByTime(TOAST_MS - 100));
  expect(toastTitles()).toEqual(["Recording from Default Microphone"]);
  await act(async () => void vi.advanceTimersByTime(200));
  expect(toastTitles()).toEqual([]);
});

// Raised before the page could hear of them (the settings reset at start, a
// notice of a take made while the page loaded): nobody has seen them yet.
test("notices that stand when the page starts pop up", async () => {
  host.answer = answering({ get_active_notices: [settingsReset, fallback] });
  await renderPanel();
  expect(toastTitles()).toEqual(["Settings Were Reset", "Recording from Default Microphone"]);
});

// The welcome and the other first-run screens have no footer whose count
// would show a notice again once its toast is gone (and on a busy machine the
// toast's time can run out before the page is painted): there the core's
// notices stand until they are dismissed or the core clears them, while the
// page's own still toast away.
test("without the footer the core's notices stand past the toast's time until they are cleared", async () => {
  const noSoundServer = { code: "NoMicrophone", level: "error", source: "dictation", detail: "no_sound_server" };
  host.answer = answering({ get_active_notices: [noSoundServer] });
  const stores = await renderPanel({ footer: false });
  vi.useFakeTimers();
  await act(async () => stores.notify({ title: "Copied" }));
  await act(async () => void vi.advanceTimersByTime(TOAST_MS * 10));
  expect(toastTitles()).toEqual(["No Microphone Found"]);
  expect(view!.container.textContent).toContain("korva found no sound server");

  await act(async () => host.deliver("notices-changed", { notices: [], raised: null }));
  expect(toastTitles()).toEqual([]);
});

// A test page, never packed into the executable: the General section, the
// voice group or the keycaps over the page stores, started as the main
// window starts (theme and language from the settings).
// ?show=general (default) | voice | keys; ?os=windows draws Windows keycaps.
import "../../src/shell/runtime";
import "../../src/korva/languages";
import "./pickers.css";
import { mountPage } from "../../src/shell/mount";
import { startMainWindow } from "../../src/shell/page-start";
import { createMainStores, initializeMainStores, StoresProvider } from "../../src/main/stores";
import { GeneralSettings } from "../../src/main/sections/general";
import { VoiceGroup } from "../../src/main/voice";
import { CaptureKeys, Keycaps, KeySlot } from "../../src/main/pickers";

const params = new URLSearchParams(window.location.search);
const show = params.get("show") ?? "general";
const os = params.get("os") ?? "linux";

startMainWindow();
const stores = createMainStores();
(window as unknown as { __pickers: unknown }).__pickers = { stores };

function Keys() {
  return (
    <div className="flex flex-col gap-4 items-start" data-keys="">
      {(["sm", "screen", "line"] as const).map((size) => (
        <div key={size} className="flex gap-4 items-center">
          <Keycaps binding="ctrl+shift_left+f5" osType={os} size={size} />
          <Keycaps binding="super+space" osType={os} size={size} pressed />
          <Keycaps binding="alt" osType={os} size={size} partial />
        </div>
      ))}
      <div className="flex gap-4 items-center">
        <KeySlot />
        <KeySlot size="line" text="Press the new keys" />
        <CaptureKeys partial="ctrl+k" osType={os} />
        <CaptureKeys partial="" osType={os} slotLabel="Now add a key" size="line" />
      </div>
    </div>
  );
}

// The main screen reads both device lists once it shows; so does this page.
void initializeMainStores(stores).then(() => {
  void stores.settings.getState().refreshAudioDevices();
  void stores.settings.getState().refreshOutputDevices();

  mountPage(
  <StoresProvider stores={stores}>
    <main className="p-6 min-h-screen bg-background text-text">
      {show === "voice" ? <VoiceGroup effectiveUserLanguage={params.get("user") ?? "en"} /> : show === "keys" ? <Keys /> : <GeneralSettings />}
    </main>
  </StoresProvider>,
  );
});

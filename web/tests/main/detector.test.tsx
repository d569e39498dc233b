// @vitest-environment happy-dom
// The language detector's download state as one view sees it: the store's
// progress entry (whoever started the download) and the view's own call.
import { act } from "react";
import { beforeEach, expect, it, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { render } from "../pages/render";

const host = new TestHost("main", "linux").install();

beforeEach(() => {
  host.calls.length = 0;
});

it("follows progress events, its own download and the end of any download", async () => {
  vi.resetModules();
  const stores = await import("../../src/main/stores");
  const main = stores.createMainStores();
  let downloaded = false;
  let finish!: () => void;
  host.answer = answering({
    get_available_models: [],
    get_current_model: "",
    is_language_detector_downloaded: () => downloaded,
    download_language_detector: () => new Promise((r) => (finish = () => r(null))),
    cancel_download: null,
  });
  await main.models.getState().initialize();
  let seen: import("../../src/main/stores").LanguageDetectorState | null = null;
  function View() {
    seen = stores.useLanguageDetectorState();
    return null;
  }
  const view = await render(
    <stores.StoresProvider stores={main}>
      <View />
    </stores.StoresProvider>,
  );
  expect(seen!).toMatchObject({ downloaded: false, downloading: false, percent: 0 });

  await act(async () => host.deliver("model-download-progress", { model_id: "language-detector", downloaded: 3, total: 7, percentage: 42.6 }));
  expect(seen!).toMatchObject({ downloading: true, percent: 43 });
  await act(async () => host.deliver("model-download-cancelled", "language-detector"));
  expect(seen!).toMatchObject({ downloading: false, percent: 0 });

  let download!: Promise<void>;
  await act(async () => {
    download = seen!.download();
  });
  expect(seen!.downloading).toBe(true);
  downloaded = true;
  await act(async () => {
    finish();
    await download;
  });
  expect(seen!).toMatchObject({ downloaded: true, downloading: false });

  // Any finished download makes the view ask again.
  downloaded = false;
  const asked = host.commands().filter((c) => c === "is_language_detector_downloaded").length;
  await act(async () => host.deliver("model-download-complete", "whisper-small"));
  expect(host.commands().filter((c) => c === "is_language_detector_downloaded").length).toBe(asked + 1);
  expect(seen!.downloaded).toBe(false);

  await act(async () => seen!.cancel());
  expect(host.calls.filter((c) => c.command === "cancel_download").map((c) => c.args)).toEqual([{ modelId: "language-detector" }]);
  await view.unmount();
});

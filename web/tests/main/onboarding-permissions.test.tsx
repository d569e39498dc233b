// @vitest-environment happy-dom
// The microphone check's clock: after Allow the answer is polled every second
// (a denial keeps "waiting") and checked once more 15 s later while the page
// has the focus, which turns a denial back into "needed".
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { advance, click, render } from "../pages/render";

const host = new TestHost("main", "windows").install();
const { createMainStores, StoresProvider } = await import("../../src/main/stores");
const { usePermissions } = await import("../../src/main/onboarding/permissions");

const denied = { supported: true, overall_access: "denied", device_access: "allowed", app_access: "denied", desktop_app_access: "denied" };

function Probe() {
  const p = usePermissions(false);
  return (
    <button type="button" data-status={p.microphone} onClick={() => void p.requestMicrophone()}>
      allow
    </button>
  );
}

describe("after Allow", () => {
  let status: unknown;
  beforeEach(() => {
    vi.useFakeTimers();
    status = denied;
    host.calls.length = 0;
    host.answer = answering({
      get_windows_microphone_permission_status: () => status,
      open_microphone_privacy_settings: null,
      get_available_microphones: [],
      get_available_output_devices: [],
    });
  });
  afterEach(() => vi.useRealTimers());

  it("polls each second, and the check 15 s on shows Allow again while still denied", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const view = await render(
      <StoresProvider stores={createMainStores()}>
        <Probe />
      </StoresProvider>,
    );
    const button = view.container.querySelector("button")!;
    await advance(0, vi);
    expect(button.dataset.status).toBe("needed");
    await click(button);
    await advance(0, vi);
    expect(button.dataset.status).toBe("waiting");
    const checks = () => host.commands().filter((c) => c === "get_windows_microphone_permission_status").length;
    const before = checks();
    await advance(14000, vi);
    expect(button.dataset.status).toBe("waiting");
    expect(checks() - before).toBe(14);
    await advance(1000, vi);
    expect(button.dataset.status).toBe("needed");

    status = { ...denied, overall_access: "allowed" };
    await advance(1000, vi);
    expect(button.dataset.status).toBe("granted");
    const settled = checks();
    await advance(5000, vi);
    expect(checks()).toBe(settled);
    await view.unmount();
  });

  it("stops every timer when the screen goes away", async () => {
    const view = await render(
      <StoresProvider stores={createMainStores()}>
        <Probe />
      </StoresProvider>,
    );
    await advance(0, vi);
    await click(view.container.querySelector("button"));
    await advance(0, vi);
    await view.unmount();
    const after = host.calls.length;
    await advance(20000, vi);
    expect(host.calls.length).toBe(after);
  });
});

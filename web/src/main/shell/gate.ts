// Which screen the main window opens on, and the screens' ways out that talk
// to the core. No failure here blocks the page: an unreadable settings record
// leads to the welcome, and failed permission or retired-model queries are
// logged and passed over.
import { commands } from "../../bindings";

export type Screen = "flow" | "permissions" | "migration" | "replaceModel" | "done";

export interface GateResult {
  screen: Screen;
  retiredModelId: string | null;
}

async function showMainWindow(): Promise<void> {
  try {
    const shown = await commands.showMainWindowCommand();
    if (shown.status === "error") console.error("Failed to show main window for permission onboarding:", shown.error);
  } catch (e) {
    console.error("Failed to show main window for permission onboarding:", e);
  }
}

/** The gate's last step: the migration screen for a retired model in use, else the main screen. */
export async function finishGate(retiredModelId: string | null): Promise<Screen> {
  if (retiredModelId === null) return "done";
  await showMainWindow();
  return "migration";
}

/** Decides the first screen; `platform` is the operating system the host reports. */
export async function runScreenGate(platform: string | null): Promise<GateResult> {
  let retiredModelId: string | null = null;
  try {
    const settings = await commands.getAppSettings();
    if (settings.status !== "ok" || settings.data.onboarding_completed !== true)
      return { screen: "flow", retiredModelId: null };
    const selected = settings.data.selected_model ?? "";
    const retired = await commands.getRetiredModels();
    retiredModelId = retired.find((m) => m.id === selected)?.id ?? null;
  } catch (e) {
    console.error("Failed to check onboarding status:", e);
    return { screen: "flow", retiredModelId: null };
  }
  if (platform === "windows") {
    try {
      const permission = await commands.getWindowsMicrophonePermissionStatus();
      if (permission.supported && permission.overall_access === "denied") {
        await showMainWindow();
        return { screen: "permissions", retiredModelId };
      }
    } catch (e) {
      console.error("Failed to check Windows microphone permissions:", e);
    }
  }
  return { screen: await finishGate(retiredModelId), retiredModelId };
}

/** Deletes every retired model on disk, one after another; a failure is logged and skipped. */
export async function deleteRetiredModels(): Promise<void> {
  let retired: { id: string }[] = [];
  try {
    retired = await commands.getRetiredModels();
  } catch (e) {
    console.warn("Failed to list old-format models:", e);
    return;
  }
  for (const model of retired) {
    try {
      const result = await commands.deleteRetiredModel(model.id);
      if (result.status === "error") console.warn("Failed to delete old-format model " + model.id + ":", result.error);
    } catch (e) {
      console.warn("Failed to delete old-format model " + model.id + ":", e);
    }
  }
}

/** The retired model the debug page's migration run is about: the selected one, else the first; null when none is on disk. */
export async function pickMigrationModel(selectedModel: string): Promise<string | null> {
  const retired = await commands.getRetiredModels();
  if (retired.length === 0) {
    console.log("Model migration: no old-format models on disk");
    return null;
  }
  return (retired.find((m) => m.id === selectedModel) ?? retired[0]).id;
}

/** Starts the core's input simulation and shortcuts, both at once; failures are only logged. */
export async function startCoreServices(): Promise<void> {
  const results = await Promise.allSettled([commands.initializeInputSimulator(), commands.initializeShortcuts()]);
  for (const r of results) {
    if (r.status === "rejected") console.error("Failed to initialize:", r.reason);
    else if (r.value.status === "error") console.error("Failed to initialize:", r.value.error);
  }
}

// The main window's one copy of the settings record. Screens read it and
// change it only through here: a change shows at once, is sent to the key's
// command, and comes back to the previous value when the core refuses it;
// "settings-changed" makes the store re-read the whole record so it ends on
// what the core stored.
import { createStore, type StoreApi } from "zustand/vanilla";
import { immer } from "zustand/middleware/immer";
import { commands, type AppSettings, type AudioDevice, type PostProcessApiFormat } from "../../bindings";
import { appEvents, invoke } from "../../bindings/runtime";
import type { NotifyOptions } from "./notices";
import { settingCall, SETTING_COMMANDS } from "./setting-commands";

export const DEFAULT_DEVICE: AudioDevice = Object.freeze({ index: "default", name: "Default", is_default: true });

type Settings = AppSettings & Record<string, unknown>;
export type PostProcessKind = "base_url" | "api_key" | "model";

export interface SettingsState {
  settings: Settings | null;
  defaultSettings: Settings | null;
  isLoading: boolean;
  isUpdating: Record<string, boolean>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: { start: boolean; stop: boolean };
  postProcessModelOptions: Record<string, string[]>;
  /**
   * Per provider, the model that a change of its base URL emptied, until a
   * model is saved for it again: the page says why the field is empty.
   */
  postProcessModelCleared: Record<string, string>;
  updateChecksLocked: boolean | null;
  /** Whether the core deletes nothing from the history until a limit or period is chosen; null until asked. */
  retentionHeld: boolean | null;

  getSetting: (key: string) => unknown;
  isUpdatingKey: (key: string) => boolean;
  refreshSettings: () => Promise<void>;
  refreshAudioDevices: () => Promise<void>;
  refreshOutputDevices: () => Promise<void>;
  playTestSound: (kind: "start" | "stop") => Promise<void>;
  checkCustomSounds: () => Promise<void>;
  updateSetting: (key: string, value: unknown) => Promise<void>;
  resetSetting: (key: string) => Promise<void>;
  updateBinding: (id: string, binding: string) => Promise<void>;
  resetBinding: (id: string) => Promise<void>;
  setPostProcessProvider: (providerId: string) => Promise<void>;
  updatePostProcessSetting: (kind: PostProcessKind, providerId: string, value: string) => Promise<void>;
  updatePostProcessBaseUrl: (providerId: string, baseUrl: string) => Promise<void>;
  updatePostProcessApiFormat: (providerId: string, format: PostProcessApiFormat) => Promise<void>;
  updatePostProcessApiKey: (providerId: string, key: string) => Promise<void>;
  updatePostProcessModel: (providerId: string, model: string) => Promise<void>;
  fetchPostProcessModels: (providerId: string) => Promise<string[]>;
  setPostProcessModelOptions: (providerId: string, models: string[]) => void;
  loadDefaultSettings: () => Promise<void>;
  loadUpdateChecksLocked: () => Promise<void>;
  refreshRetentionHold: () => Promise<void>;
  initialize: () => Promise<void>;

  setSettings: (settings: Settings | null) => void;
  setDefaultSettings: (settings: Settings | null) => void;
  setLoading: (loading: boolean) => void;
  setUpdating: (key: string, busy: boolean) => void;
  setAudioDevices: (devices: AudioDevice[]) => void;
  setOutputDevices: (devices: AudioDevice[]) => void;
  setCustomSounds: (sounds: { start: boolean; stop: boolean }) => void;
}

export type SettingsStore = StoreApi<SettingsState>;

export interface SettingsStoreDeps {
  /** Raises a page notice (the notices store's `notify`). */
  notify: (options: NotifyOptions) => void;
}

/** The page holds "Default" for the system's device and false for an unset microphone mode. */
function normalise(record: AppSettings): Settings {
  const s = { ...record } as Settings;
  if (s.always_on_microphone === null) s.always_on_microphone = false;
  for (const key of ["selected_microphone", "clamshell_microphone", "selected_output_device"] as const)
    if (s[key] === null) (s as Record<string, unknown>)[key] = "Default";
  return s;
}

/** One "Default" entry first, whatever the core calls its own default entries. */
function withDefaultFirst(devices: AudioDevice[]): AudioDevice[] {
  return [DEFAULT_DEVICE, ...devices.filter((d) => d.name !== "Default" && d.name !== "default")];
}

/** The model configured per post-processing provider. */
function storedModels(settings: Settings | null): Record<string, string> {
  return (settings?.post_process_models as Record<string, string> | undefined) ?? {};
}

/** The settings whose choice the core takes as the person's retention. */
const RETENTION_KEYS: ReadonlySet<string> = new Set(["history_limit", "recording_retention_period"]);

/** A call's failure as a value: a refusal's text, or the thrown error. */
class Refused extends Error {}

async function call(command: string, args: Record<string, unknown>): Promise<void> {
  try {
    await invoke<unknown>(command, args);
  } catch (e) {
    if (e instanceof Error) throw e;
    throw new Refused(String(e));
  }
}

export function createSettingsStore(deps: SettingsStoreDeps): SettingsStore {
  let initializing = false;

  return createStore<SettingsState>()(
    immer((set, get) => {
      const busy = (key: string, flag: boolean) =>
        set((s) => {
          if (flag) s.isUpdating[key] = true;
          else delete s.isUpdating[key];
        });
      const clearOptions = (providerId: string) =>
        set((s) => {
          s.postProcessModelOptions[providerId] = [];
        });

      return {
        settings: null,
        defaultSettings: null,
        isLoading: true,
        isUpdating: {},
        audioDevices: [],
        outputDevices: [],
        customSounds: { start: false, stop: false },
        postProcessModelOptions: {},
        postProcessModelCleared: {},
        updateChecksLocked: null,
        retentionHeld: null,

        getSetting: (key) => get().settings?.[key],
        isUpdatingKey: (key) => get().isUpdating[key] ?? false,

        async refreshSettings() {
          try {
            const result = await commands.getAppSettings();
            if (result.status === "ok") {
              const record = normalise(result.data);
              set((s) => {
                s.settings = record;
              });
            } else console.error("Failed to load settings:", result.error);
          } catch (e) {
            console.error("Failed to load settings:", e);
          }
          set((s) => {
            s.isLoading = false;
          });
        },

        async refreshAudioDevices() {
          let devices = [DEFAULT_DEVICE];
          try {
            const result = await commands.getAvailableMicrophones();
            if (result.status === "ok") devices = withDefaultFirst(result.data);
          } catch (e) {
            console.error("Failed to load audio devices:", e);
          }
          get().setAudioDevices(devices);
        },

        async refreshOutputDevices() {
          let devices = [DEFAULT_DEVICE];
          try {
            const result = await commands.getAvailableOutputDevices();
            if (result.status === "ok") devices = withDefaultFirst(result.data);
          } catch (e) {
            console.error("Failed to load output devices:", e);
          }
          get().setOutputDevices(devices);
        },

        async playTestSound(kind) {
          try {
            await commands.playTestSound(kind);
          } catch (e) {
            console.error("Failed to play test sound:", e);
          }
        },

        async checkCustomSounds() {
          try {
            get().setCustomSounds(await commands.checkCustomSounds());
          } catch (e) {
            console.error("Failed to check custom sounds:", e);
          }
        },

        async updateSetting(key, value) {
          const hadSettings = get().settings !== null;
          const previous = get().settings?.[key];
          set((s) => {
            s.isUpdating[key] = true;
            if (s.settings) s.settings[key] = value;
          });
          try {
            const request = settingCall(key, value);
            if (!request) {
              if (key !== "bindings" && key !== "selected_model") console.warn("No handler for setting: " + key);
              return;
            }
            try {
              await call(request.command, request.args);
              // A limit or period the person chose ends the core's hold of the history.
              if (RETENTION_KEYS.has(key)) void get().refreshRetentionHold();
            } catch (e) {
              // Every refusal puts the previous value back, so a switch never
              // shows a state the core did not take.
              if (e instanceof Refused && SETTING_COMMANDS[key].noticeOnError)
                deps.notify({ title: e.message, level: "error" });
              console.error("Failed to update setting " + key + ":", e instanceof Refused ? e.message : e);
              if (hadSettings)
                set((s) => {
                  if (s.settings) s.settings[key] = previous;
                });
            }
          } finally {
            busy(key, false);
          }
        },

        async resetSetting(key) {
          const defaults = get().defaultSettings;
          if (!defaults || defaults[key] === undefined) return;
          await get().updateSetting(key, defaults[key]);
        },

        async updateBinding(id, binding) {
          const busyKey = "binding_" + id;
          const previous = get().settings?.bindings?.[id]?.current_binding;
          set((s) => {
            s.isUpdating[busyKey] = true;
            const entry = s.settings?.bindings?.[id];
            if (entry) entry.current_binding = binding;
          });
          try {
            const result = await commands.changeBinding(id, binding);
            if (result.status === "error") throw new Error(result.error);
            if (!result.data.success) throw new Error(result.data.error || "Failed to update binding");
          } catch (e) {
            console.error("Failed to update binding " + id + ":", e);
            if (previous !== undefined)
              set((s) => {
                const entry = s.settings?.bindings?.[id];
                if (entry) entry.current_binding = previous;
              });
            throw e;
          } finally {
            busy(busyKey, false);
          }
        },

        async resetBinding(id) {
          const busyKey = "binding_" + id;
          busy(busyKey, true);
          try {
            const result = await commands.resetBinding(id);
            if (result.status === "error") throw new Error(result.error);
            await get().refreshSettings();
          } catch (e) {
            console.error("Failed to reset binding " + id + ":", e);
          } finally {
            busy(busyKey, false);
          }
        },

        async setPostProcessProvider(providerId) {
          const previous = get().settings?.post_process_provider_id ?? null;
          busy("post_process_provider_id", true);
          set((s) => {
            if (s.settings) s.settings.post_process_provider_id = providerId;
            s.postProcessModelOptions[providerId] = [];
          });
          try {
            const result = await commands.setPostProcessProvider(providerId);
            if (result.status === "error") throw new Error(result.error);
            await get().refreshSettings();
          } catch (e) {
            console.error("Failed to set post-process provider:", e);
            if (previous !== null)
              set((s) => {
                if (s.settings) s.settings.post_process_provider_id = previous;
              });
          } finally {
            busy("post_process_provider_id", false);
          }
        },

        async updatePostProcessSetting(kind, providerId, value) {
          const busyKey = `post_process_${kind}:${providerId}`;
          busy(busyKey, true);
          try {
            const result =
              kind === "base_url"
                ? await commands.changePostProcessBaseUrlSetting(providerId, value)
                : kind === "api_key"
                  ? await commands.changePostProcessApiKeySetting(providerId, value)
                  : await commands.changePostProcessModelSetting(providerId, value);
            if (result.status === "error") throw new Error(result.error);
            await get().refreshSettings();
          } catch (e) {
            console.error("Failed to update post-process " + kind.replace("_", " ") + ":", e);
          } finally {
            busy(busyKey, false);
          }
        },

        async updatePostProcessBaseUrl(providerId, baseUrl) {
          const busyKey = "post_process_base_url:" + providerId;
          const modelBefore = (storedModels(get().settings)[providerId] ?? "").trim();
          busy(busyKey, true);
          try {
            const stored = await commands.changePostProcessBaseUrlSetting(providerId, baseUrl);
            if (stored.status === "error") {
              console.error("Failed to persist base URL:", stored.error);
              return;
            }
            // Another server rarely has the same models: forget the chosen one.
            const cleared = await commands.changePostProcessModelSetting(providerId, "");
            if (cleared.status === "error") {
              console.error("Failed to reset model setting:", cleared.error);
              return;
            }
            clearOptions(providerId);
            if (modelBefore !== "")
              set((s) => {
                s.postProcessModelCleared[providerId] = modelBefore;
              });
            await get().refreshSettings();
          } catch (e) {
            console.error("Failed to update post-process base URL:", e);
          } finally {
            busy(busyKey, false);
          }
        },

        async updatePostProcessApiFormat(providerId, format) {
          clearOptions(providerId);
          const busyKey = "post_process_api_format:" + providerId;
          busy(busyKey, true);
          try {
            const result = await commands.changePostProcessApiFormatSetting(providerId, format);
            if (result.status === "error") {
              console.error("Failed to update API format:", result.error);
              return;
            }
            await get().refreshSettings();
          } catch (e) {
            console.error("Failed to update post-process API format:", e);
          } finally {
            busy(busyKey, false);
          }
        },

        async updatePostProcessApiKey(providerId, key) {
          clearOptions(providerId);
          await get().updatePostProcessSetting("api_key", providerId, key);
        },

        async updatePostProcessModel(providerId, model) {
          await get().updatePostProcessSetting("model", providerId, model);
          // A model saved, or the field emptied on purpose, answers why it was emptied.
          if ((storedModels(get().settings)[providerId] ?? "") === model.trim())
            set((s) => {
              delete s.postProcessModelCleared[providerId];
            });
        },

        async fetchPostProcessModels(providerId) {
          const busyKey = "post_process_models_fetch:" + providerId;
          busy(busyKey, true);
          try {
            const result = await commands.fetchPostProcessModels(providerId);
            if (result.status === "error") {
              console.error("Failed to fetch models:", result.error);
              return [];
            }
            get().setPostProcessModelOptions(providerId, result.data);
            return result.data;
          } catch (e) {
            console.error("Failed to fetch models:", e);
            return [];
          } finally {
            busy(busyKey, false);
          }
        },

        setPostProcessModelOptions(providerId, models) {
          set((s) => {
            s.postProcessModelOptions[providerId] = models;
          });
        },

        async loadDefaultSettings() {
          try {
            const result = await commands.getDefaultSettings();
            if (result.status === "ok") get().setDefaultSettings(result.data as Settings);
            else console.error("Failed to load default settings:", result.error);
          } catch (e) {
            console.error("Failed to load default settings:", e);
          }
        },

        async loadUpdateChecksLocked() {
          let locked = false;
          try {
            locked = await commands.isUpdateChecksLocked();
          } catch (e) {
            console.error("Failed to check update checks lock state:", e);
          }
          set((s) => {
            s.updateChecksLocked = locked;
          });
        },

        async refreshRetentionHold() {
          let held = false;
          try {
            held = await commands.getRetentionHold();
          } catch (e) {
            console.error("Failed to check whether the history is held:", e);
          }
          set((s) => {
            s.retentionHeld = held;
          });
        },

        async initialize() {
          if (initializing) return;
          initializing = true;
          const store = get();
          await Promise.all([
            store.loadDefaultSettings(),
            store.refreshSettings(),
            store.checkCustomSounds(),
            store.loadUpdateChecksLocked(),
          ]);
          await appEvents.listen("model-state-changed", () => void get().refreshSettings());
          await appEvents.listen<{ setting: string; value: unknown }>("settings-changed", (payload) => {
            void get().refreshSettings();
            if (payload?.setting === "selected_microphone") void get().refreshAudioDevices();
          });
        },

        setSettings: (settings) =>
          set((s) => {
            s.settings = settings;
          }),
        setDefaultSettings: (settings) =>
          set((s) => {
            s.defaultSettings = settings;
          }),
        setLoading: (loading) =>
          set((s) => {
            s.isLoading = loading;
          }),
        setUpdating: busy,
        setAudioDevices: (devices) =>
          set((s) => {
            s.audioDevices = devices;
          }),
        setOutputDevices: (devices) =>
          set((s) => {
            s.outputDevices = devices;
          }),
        setCustomSounds: (sounds) =>
          set((s) => {
            s.customSounds = sounds;
          }),
      };
    }),
  );
}

// The main window's page stores, made once by the entry script and handed to
// the screens through one React context, with the reader hooks screens use.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { commands } from "../../bindings";
import { appEvents } from "../../bindings/runtime";
import { createNoticesStore, type NoticesState, type NoticesStore, type NotifyOptions } from "./notices";
import { createSettingsStore, type SettingsState, type SettingsStore } from "./settings";
import {
  createModelStore,
  createTranscriptionJobStore,
  hasActiveJobs,
  LANGUAGE_DETECTOR_ID,
  type ModelState,
  type ModelStore,
  type TranscriptionJobStore,
} from "./models";

export interface MainStores {
  settings: SettingsStore;
  notices: NoticesStore;
  models: ModelStore;
  jobs: TranscriptionJobStore;
  /** Raises a page notice (the notices store's `notify`). */
  notify: (options: NotifyOptions) => void;
}

export function createMainStores(): MainStores {
  const notices = createNoticesStore();
  const notify = (options: NotifyOptions) => notices.getState().notify(options);
  return {
    notices,
    notify,
    settings: createSettingsStore({ notify }),
    models: createModelStore({ notify, clearLocal: (id) => notices.getState().clearLocal(id) }),
    jobs: createTranscriptionJobStore(),
  };
}

/** What the entry script awaits before the first render, in this order. */
export async function initializeMainStores(stores: MainStores): Promise<void> {
  await stores.models.getState().initialize();
  await stores.jobs.getState().initialize();
  await stores.notices.getState().initialize();
}

const StoresContext = createContext<MainStores | null>(null);

export function StoresProvider({ stores, children }: { stores: MainStores; children: ReactNode }) {
  return <StoresContext.Provider value={stores}>{children}</StoresContext.Provider>;
}

export function useMainStores(): MainStores {
  const stores = useContext(StoresContext);
  if (!stores) throw new Error("useMainStores outside StoresProvider");
  return stores;
}

export function useSettingsStore<T>(select: (state: SettingsState) => T): T {
  return useStore(useMainStores().settings, select);
}

export function useNotices<T>(select: (state: NoticesState) => T): T {
  return useStore(useMainStores().notices, select);
}

export function useModels<T>(select: (state: ModelState) => T): T {
  return useStore(useMainStores().models, select);
}

/** Whether any history entry is being transcribed in the background (re-renders on change). */
export function useHasActiveJobs(): boolean {
  return useStore(useMainStores().jobs, hasActiveJobs);
}

/** The settings as screens read them; reading starts the store's one initialisation. */
export function useSettings() {
  const store = useMainStores().settings;
  const state = useStore(store);
  useEffect(() => {
    if (store.getState().isLoading) void store.getState().initialize();
  }, [store]);
  return {
    settings: state.settings,
    isLoading: state.isLoading,
    isUpdating: (key: string) => state.isUpdating[key] ?? false,
    audioDevices: state.audioDevices,
    outputDevices: state.outputDevices,
    audioFeedbackEnabled: state.settings?.audio_feedback ?? false,
    postProcessModelOptions: state.postProcessModelOptions,
    postProcessModelCleared: state.postProcessModelCleared,
    updateChecksLocked: state.updateChecksLocked,
    updateSetting: state.updateSetting,
    resetSetting: state.resetSetting,
    refreshSettings: state.refreshSettings,
    refreshAudioDevices: state.refreshAudioDevices,
    refreshOutputDevices: state.refreshOutputDevices,
    updateBinding: state.updateBinding,
    resetBinding: state.resetBinding,
    getSetting: state.getSetting,
    setPostProcessProvider: state.setPostProcessProvider,
    updatePostProcessBaseUrl: state.updatePostProcessBaseUrl,
    updatePostProcessApiFormat: state.updatePostProcessApiFormat,
    updatePostProcessApiKey: state.updatePostProcessApiKey,
    updatePostProcessModel: state.updatePostProcessModel,
    fetchPostProcessModels: state.fetchPostProcessModels,
  };
}

export interface LanguageDetectorState {
  downloaded: boolean | null;
  downloading: boolean;
  percent: number;
  download: () => Promise<void>;
  cancel: () => Promise<void>;
}

/** The shared language detector's download state, for one view. */
export function useLanguageDetectorState(): LanguageDetectorState {
  const models = useMainStores().models;
  const progress = useStore(models, (s: ModelState) => s.downloadProgress[LANGUAGE_DETECTOR_ID]);
  const [downloaded, setDownloaded] = useState<boolean | null>(null);
  const [ownDownload, setOwnDownload] = useState(false);

  const query = async () => {
    try {
      setDownloaded(await commands.isLanguageDetectorDownloaded());
    } catch (e) {
      console.error("Failed to check the language detector:", e);
    }
  };

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void query();
    void appEvents.listen("model-download-complete", () => void query()).then((unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  return {
    downloaded,
    downloading: ownDownload || progress !== undefined,
    percent: progress ? Math.round(progress.percentage) : 0,
    async download() {
      setOwnDownload(true);
      try {
        await commands.downloadLanguageDetector();
      } catch (e) {
        console.error("Failed to download the language detector:", e);
      }
      setOwnDownload(false);
      await query();
    },
    async cancel() {
      setOwnDownload(false);
      await models.getState().cancelDownload(LANGUAGE_DETECTOR_ID);
    },
  };
}

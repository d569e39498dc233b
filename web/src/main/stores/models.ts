// The speech models as the core knows them, with the page's view of their
// download, verification and selection; and the background transcription
// jobs of history entries. Both mirror the core: filled by commands, kept
// current by events.
import { createStore, type StoreApi } from "zustand/vanilla";
import { immer } from "zustand/middleware/immer";
import { commands, events, type ModelInfo, type TranscriptionJobStatus } from "../../bindings";
import { appEvents } from "../../bindings/runtime";
import type { NotifyOptions } from "./notices";

/** The shared spoken-language detector's id in the download maps (never in `models`). */
export const LANGUAGE_DETECTOR_ID = "language-detector";

export interface DownloadProgress {
  model_id: string;
  downloaded: number;
  total: number;
  percentage: number;
  bytes_per_sec?: number;
}

export interface ModelState {
  models: ModelInfo[];
  currentModel: string;
  downloadingModels: Record<string, true>;
  verifyingModels: Record<string, true>;
  downloadProgress: Record<string, DownloadProgress>;
  loading: boolean;
  initialized: boolean;
  isRescanning: boolean;

  initialize: () => Promise<void>;
  loadModels: () => Promise<void>;
  loadCurrentModel: () => Promise<void>;
  rescanLocalModels: () => Promise<void>;
  selectModel: (id: string) => Promise<boolean>;
  downloadModel: (id: string) => Promise<boolean>;
  cancelDownload: (id: string) => Promise<boolean>;
  deleteModel: (id: string) => Promise<boolean>;
}

export type ModelStore = StoreApi<ModelState>;

export interface ModelStoreDeps {
  notify: (options: NotifyOptions) => void;
  clearLocal: (id: string) => void;
}

export const downloadNoticeKey = (id: string) => "model-download:" + id;

/** How a view shows one model's download. */
export type ModelDownloadState = "checking" | "downloading" | "ready" | "none";

export function modelDownloadState(state: ModelState, id: string): ModelDownloadState {
  if (state.verifyingModels[id]) return "checking";
  if (state.downloadingModels[id]) return "downloading";
  if (state.models.find((m) => m.id === id)?.is_downloaded) return "ready";
  return "none";
}

export function createModelStore(deps: ModelStoreDeps): ModelStore {
  let initializing = false;

  return createStore<ModelState>()(
    immer((set, get) => {
      const forget = (id: string, verifying = true) =>
        set((s) => {
          delete s.downloadingModels[id];
          delete s.downloadProgress[id];
          if (verifying) delete s.verifyingModels[id];
        });
      const reloadAll = () => {
        void get().loadModels();
        void get().loadCurrentModel();
      };

      return {
        models: [],
        currentModel: "",
        downloadingModels: {},
        verifyingModels: {},
        downloadProgress: {},
        loading: true,
        initialized: false,
        isRescanning: false,

        async initialize() {
          if (initializing) return;
          initializing = true;
          await Promise.all([get().loadModels(), get().loadCurrentModel()]);
          await appEvents.listen<DownloadProgress>("model-download-progress", (progress) =>
            set((s) => {
              s.downloadProgress[progress.model_id] = progress;
            }),
          );
          await appEvents.listen<string>("model-download-complete", (id) => {
            forget(id);
            void get().loadModels();
          });
          await appEvents.listen<{ model_id: string; error: string }>("model-download-failed", (failure) => {
            forget(failure.model_id);
            deps.notify({ title: "Download failed", detail: failure.error, key: downloadNoticeKey(failure.model_id) });
          });
          await appEvents.listen<string>("model-verification-started", (id) =>
            set((s) => {
              s.verifyingModels[id] = true;
            }),
          );
          await appEvents.listen<string>("model-verification-completed", (id) =>
            set((s) => {
              delete s.verifyingModels[id];
            }),
          );
          await appEvents.listen<string>("model-download-cancelled", (id) => forget(id));
          await appEvents.listen("model-deleted", reloadAll);
          await appEvents.listen("model-state-changed", reloadAll);
          await appEvents.listen("models-updated", reloadAll);
          set((s) => {
            s.initialized = true;
          });
        },

        async loadModels() {
          try {
            const result = await commands.getAvailableModels();
            if (result.status === "ok")
              set((s) => {
                s.models = result.data;
                for (const model of result.data) if (model.is_downloading) s.downloadingModels[model.id] = true;
                // A download the page has just started has a progress entry and
                // survives a list taken before the core marked it.
                for (const id of Object.keys(s.downloadingModels)) {
                  const model = result.data.find((m) => m.id === id);
                  if (!model?.is_downloading && !s.downloadProgress[id]) delete s.downloadingModels[id];
                }
              });
          } catch (e) {
            console.error("Failed to load models:", e);
          }
          set((s) => {
            s.loading = false;
          });
        },

        async loadCurrentModel() {
          try {
            const result = await commands.getCurrentModel();
            if (result.status === "ok")
              set((s) => {
                s.currentModel = result.data;
              });
          } catch (e) {
            console.error("Failed to load current model:", e);
          }
        },

        async rescanLocalModels() {
          set((s) => {
            s.isRescanning = true;
          });
          try {
            await commands.rescanLocalModels();
          } catch (e) {
            console.error("Failed to rescan models:", e);
          } finally {
            set((s) => {
              s.isRescanning = false;
            });
          }
        },

        async selectModel(id) {
          try {
            const result = await commands.setActiveModel(id);
            if (result.status !== "ok") return false;
            set((s) => {
              s.currentModel = id;
            });
            return true;
          } catch {
            return false;
          }
        },

        async downloadModel(id) {
          deps.clearLocal(downloadNoticeKey(id));
          set((s) => {
            s.downloadingModels[id] = true;
            s.downloadProgress[id] = { model_id: id, downloaded: 0, total: 0, percentage: 0 };
          });
          try {
            const result = await commands.downloadModel(id);
            if (result.status === "ok") return true;
          } catch (e) {
            console.error("Failed to download model:", e);
          }
          forget(id, false);
          return false;
        },

        async cancelDownload(id) {
          try {
            const result = await commands.cancelDownload(id);
            if (result.status !== "ok") return false;
          } catch {
            return false;
          }
          forget(id, false);
          await get().loadModels();
          return true;
        },

        async deleteModel(id) {
          try {
            const result = await commands.deleteModel(id);
            if (result.status !== "ok") return false;
          } catch {
            return false;
          }
          await get().loadModels();
          await get().loadCurrentModel();
          return true;
        },
      };
    }),
  );
}

export interface TranscriptionJobState {
  jobs: Record<number, TranscriptionJobStatus>;
  initialized: boolean;
  initialize: () => Promise<void>;
}

export type TranscriptionJobStore = StoreApi<TranscriptionJobState>;

export function createTranscriptionJobStore(): TranscriptionJobStore {
  return createStore<TranscriptionJobState>()(
    immer((set, get) => ({
      jobs: {},
      initialized: false,
      async initialize() {
        if (get().initialized) return;
        set((s) => {
          s.initialized = true;
        });
        await events.transcriptionJob.listen(({ entry_id, status }) => {
          if (status.state === "failed") console.error("Transcription of entry " + entry_id + " failed:", status);
          set((s) => {
            if (status.state === "queued" || status.state === "running") s.jobs[entry_id] = status;
            else delete s.jobs[entry_id];
          });
        });
      },
    })),
  );
}

/** Whether any history entry is being transcribed in the background. */
export const hasActiveJobs = (state: Pick<TranscriptionJobState, "jobs">) => Object.keys(state.jobs).length > 0;

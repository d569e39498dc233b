// What the models page is switching to: the model whose `set_active_model`
// runs, and the model to switch to once its download ends. It outlives the
// section, so a download started there still switches after the person has
// moved to another section.
import { createStore, type StoreApi } from "zustand/vanilla";

export interface ModelSwitchState {
  switching: string | null;
  target: string | null;
}

export type ModelSwitchStore = StoreApi<ModelSwitchState>;

export const createModelSwitchStore = (): ModelSwitchStore =>
  createStore<ModelSwitchState>()(() => ({ switching: null, target: null }));

/** The main window's one switch store. */
export const modelSwitchStore = createModelSwitchStore();

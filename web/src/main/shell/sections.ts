// The main window's sections, in the sidebar's order, each with the rule that
// lists it. The rules read the settings store's record; while it is not
// loaded the conditional entries count as off.
import type { ComponentType } from "react";
import { KorvaMarkIcon } from "../../korva/brand/KorvaLogo";
import { AboutPage } from "../sections/about";
import { AdvancedSettings } from "../sections/advanced";
import { DebugSettings } from "../sections/debug";
import { GeneralSettings } from "../sections/general";
import { HistoryPage } from "../sections/history";
import { KorvaHome } from "../sections/korva";
import { ModelsPage } from "../sections/models";
import { PostProcessingSettings } from "../sections/postprocessing";
import { ChipIcon, CogIcon, FlaskIcon, HistoryIcon, InfoIcon, MicrophoneIcon, SparklesIcon } from "./icons";

export type SectionId = "korva" | "general" | "history" | "models" | "advanced" | "postprocessing" | "debug" | "about";

type SettingsRecord = { post_process_enabled?: boolean | null; debug_mode?: boolean | null } | null;

export interface Section {
  labelKey: string;
  icon: ComponentType<{ size?: number; width?: number }>;
  // Each section's own props are given where it is rendered (MainScreen).
  component: ComponentType<never>;
  enabled: (settings: SettingsRecord) => boolean;
}

const always = () => true;

export const SECTIONS: Readonly<Record<SectionId, Section>> = {
  korva: { labelKey: "sidebar.korva", icon: KorvaMarkIcon, component: KorvaHome, enabled: always },
  general: { labelKey: "sidebar.general", icon: MicrophoneIcon, component: GeneralSettings, enabled: always },
  history: { labelKey: "sidebar.history", icon: HistoryIcon, component: HistoryPage, enabled: always },
  models: { labelKey: "sidebar.models", icon: ChipIcon, component: ModelsPage, enabled: always },
  advanced: { labelKey: "sidebar.advanced", icon: CogIcon, component: AdvancedSettings, enabled: always },
  postprocessing: {
    labelKey: "sidebar.postProcessing",
    icon: SparklesIcon,
    component: PostProcessingSettings,
    enabled: (s) => s?.post_process_enabled === true,
  },
  debug: { labelKey: "sidebar.debug", icon: FlaskIcon, component: DebugSettings, enabled: (s) => s?.debug_mode === true },
  about: { labelKey: "sidebar.about", icon: InfoIcon, component: AboutPage, enabled: always },
};

/** The ids of the sections listed for `settings`, in the sidebar's order. */
export function visibleSections(settings: SettingsRecord): SectionId[] {
  return (Object.keys(SECTIONS) as SectionId[]).filter((id) => SECTIONS[id].enabled(settings));
}

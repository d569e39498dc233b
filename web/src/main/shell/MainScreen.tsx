// The main screen: sidebar and content, the footer under them, and the drop
// zone over everything.
import { useCallback, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { getLanguageDirection } from "../../shell/language";
import { SecureInputNotice } from "../components";
import { Footer } from "../footer/Footer";
import { AboutPage } from "../sections/about";
import { AdvancedSettings } from "../sections/advanced";
import { DebugSettings } from "../sections/debug";
import { GeneralSettings } from "../sections/general";
import { HistoryPage } from "../sections/history";
import { KorvaHome } from "../sections/korva";
import { ModelsPage } from "../sections/models";
import { PostProcessingSettings } from "../sections/postprocessing";
import { DropZone } from "./DropZone";
import { Sidebar } from "./Sidebar";
import type { SectionId } from "./sections";

export interface DebugActions {
  onPreviewStep: (step: string) => void;
  onRunOnboarding: () => void;
  onRunMigration: () => void;
}

function SectionContent({
  id,
  onSectionChange,
  debug,
}: {
  id: SectionId;
  onSectionChange: (id: SectionId) => void;
  debug: DebugActions;
}) {
  switch (id) {
    case "korva":
      return <KorvaHome />;
    case "history":
      return <HistoryPage />;
    case "models":
      return <ModelsPage onChangeLanguages={() => onSectionChange("general")} />;
    case "advanced":
      return <AdvancedSettings />;
    case "postprocessing":
      return <PostProcessingSettings />;
    case "debug":
      return <DebugSettings {...debug} />;
    case "about":
      return <AboutPage />;
    default:
      return <GeneralSettings />;
  }
}

export function MainScreen({
  activeSection,
  onSectionChange,
  debug,
}: {
  activeSection: SectionId;
  onSectionChange: (id: SectionId) => void;
  debug: DebugActions;
}) {
  const { i18n } = useTranslation();
  const content = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    content.current?.scrollTo?.({ top: 0 });
  }, [activeSection]);
  const showHistory = useCallback(() => onSectionChange("history"), [onSectionChange]);
  return (
    <div
      data-main-screen=""
      dir={getLanguageDirection(i18n.language)}
      className="h-screen flex flex-col select-none cursor-default"
    >
      <div className="flex flex-1 min-h-0">
        <Sidebar activeSection={activeSection} onSectionChange={onSectionChange} />
        <div ref={content} data-section-content={activeSection} className="flex-1 min-w-0 overflow-y-auto">
          <div
            className={
              "flex flex-col items-center gap-4 p-4" + (activeSection === "models" ? " min-h-full h-full" : "")
            }
          >
            <SecureInputNotice />
            <SectionContent id={activeSection} onSectionChange={onSectionChange} debug={debug} />
          </div>
        </div>
      </div>
      <Footer onShowHistory={showHistory} />
      <DropZone onDropped={showHistory} />
    </div>
  );
}

// The column of sections at the window's start edge: the product logo, then
// one row per listed section.
import { useTranslation } from "react-i18next";
import { KorvaLogo } from "../../korva/brand/KorvaLogo";
import { cx } from "../components";
import { useSettingsStore } from "../stores";
import { SECTIONS, visibleSections, type SectionId } from "./sections";

export function Sidebar({
  activeSection,
  onSectionChange,
}: {
  activeSection: SectionId;
  onSectionChange: (id: SectionId) => void;
}) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  return (
    <nav className="flex flex-col w-[10rem] shrink-0 h-full border-e border-line px-2 py-3 gap-1" aria-label="Sections">
      <div className="px-2 pb-3">
        <KorvaLogo className="h-7" />
      </div>
      {visibleSections(settings).map((id) => {
        const section = SECTIONS[id];
        const Icon = section.icon;
        const label = t(section.labelKey);
        const active = id === activeSection;
        return (
          <button
            key={id}
            type="button"
            data-section={id}
            aria-current={active ? "page" : undefined}
            title={label}
            onClick={() => onSectionChange(id)}
            className={cx(
              "flex items-center gap-2 w-full px-2 py-1.5 rounded-lg text-sm text-start transition-opacity",
              active ? "bg-background-ui/15 text-background-ui font-medium" : "opacity-85 hover:opacity-100 hover:bg-wash",
            )}
          >
            <span className="shrink-0 w-6 h-6 flex items-center justify-center">
              <Icon size={24} width={24} />
            </span>
            <span className="truncate">{label}</span>
          </button>
        );
      })}
    </nav>
  );
}

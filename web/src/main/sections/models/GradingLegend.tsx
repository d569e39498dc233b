// The question-mark button over the model table's actions column and the
// popover that explains the letters and the speed bars.
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { cx, Tooltip, useOutsidePointer } from "../../components";
import type { Tier } from "../../catalog/model-catalog";
import { GRADE_BANDS, SPEED_THRESHOLDS } from "./entry";
import { GradeChip, SpeedMeter } from "./grades";

/** The band texts of the legend, numbers in the interface language with at most one decimal. */
export function legendBands(t: TFunction, locale: string) {
  const n = new Intl.NumberFormat(locale, { maximumFractionDigits: 1 });
  const grades: { letter: string; text: string }[] = GRADE_BANDS.map(([letter, max], i) => ({
    letter,
    text:
      i === 0
        ? t("modelTable.rubric.under", { max: n.format(max) })
        : t("modelTable.rubric.between", { min: n.format(GRADE_BANDS[i - 1][1]), max: n.format(max) }),
  }));
  grades.push({ letter: "F", text: t("modelTable.rubric.over", { min: n.format(GRADE_BANDS[GRADE_BANDS.length - 1][1]) }) });
  const speeds = SPEED_THRESHOLDS.map((max, i) => ({
    level: SPEED_THRESHOLDS.length - i,
    text:
      i === 0
        ? t("modelTable.rubric.underSeconds", { max: n.format(max) })
        : t("modelTable.rubric.betweenSeconds", { min: n.format(SPEED_THRESHOLDS[i - 1]), max: n.format(max) }),
  }));
  return { grades, speeds };
}

export function GradingLegend({ tier }: { tier: Tier }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const id = useId();
  useOutsidePointer(open, root, () => setOpen(false));

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.isComposing) return;
      e.preventDefault();
      setOpen(false);
    };
    // The model table leaves Escape alone while this popover is open inside it.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);

  const title = t("settings.models.legend.open");
  const { grades, speeds } = legendBands(t, i18n.language);
  return (
    <div ref={root} className="relative inline-flex">
      <Tooltip text={title}>
        <button
          type="button"
          aria-label={title}
          aria-expanded={open}
          aria-controls={open ? id : undefined}
          onClick={() => setOpen(!open)}
          className={cx(
            "inline-flex items-center justify-center w-[20px] h-[20px] rounded-full border text-[11px] font-bold",
            open ? "bg-text text-background border-text" : "border-line-strong text-ink-2 hover:text-text",
          )}
        >
          ?
        </button>
      </Tooltip>
      {open && (
        <div
          id={id}
          role="dialog"
          aria-label={title}
          className="absolute z-50 top-full mt-2 end-0 w-[330px] rounded-lg border border-line bg-background shadow-lg p-3 text-xs flex flex-col gap-2 text-start"
        >
          <div className="font-bold text-sm">{t("modelTable.accuracy")}</div>
          <p className="text-ink-2">{t("settings.models.legend.accuracyNote")}</p>
          <div className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 items-center">
            {grades.map((g) => (
              <div key={g.letter} className="contents">
                <GradeChip label={g.letter} />
                <span>{g.text}</span>
              </div>
            ))}
          </div>
          <div className="font-bold text-sm mt-1">{t("modelTable.speed")}</div>
          <p className="text-ink-2">{t("settings.models.legend.speedNote." + tier)}</p>
          <div className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 items-center">
            {speeds.map((s) => (
              <div key={s.level} className="contents">
                <SpeedMeter level={s.level} />
                <span>{s.text}</span>
              </div>
            ))}
          </div>
          <p className="border-t border-line pt-2 text-ink-2">{t("settings.models.legend.marks")}</p>
        </div>
      )}
    </div>
  );
}

// The grade columns of the model table: a chip per language (or one overall
// chip), the speed meter and the size, with the tooltips that say what each
// means for the person's languages.
import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { cx, formatSize, Tooltip } from "../../components";
import { languageList, languageName, speedLevel, type ModelEntry, type ModelGrading } from "./entry";

/** "each": a chip per language (dense with 4 or 5); "overall": one chip for more than 5. */
export type CellsMode = "each" | "overall";

export interface CellsLayout {
  mode: CellsMode;
  dense: boolean;
  grade: number;
  speed: number;
  size: number;
  gap: number;
}

export function cellsLayout(languageCount: number): CellsLayout {
  if (languageCount > 5) return { mode: "overall", dense: false, grade: 44, speed: 40, size: 52, gap: 6 };
  if (languageCount >= 4) return { mode: "each", dense: true, grade: 26, speed: 36, size: 50, gap: 3 };
  return { mode: "each", dense: false, grade: 32, speed: 40, size: 52, gap: 6 };
}

/** The pixel widths of the cells, as a grid template (also used by the column head). */
function columns(layout: CellsLayout, count: number): CSSProperties {
  const grades = layout.mode === "overall" ? 1 : Math.max(count, 0);
  const template = [...Array(grades).fill(layout.grade + "px"), layout.speed + "px", layout.size + "px"].join(" ");
  return { display: "grid", gridTemplateColumns: template, columnGap: layout.gap, alignItems: "center" };
}

const NONE = new Set(["?", "—"]);

/** The stored "-" suffix printed as the minus sign. */
const shown = (label: string) => label.replace("-", "\u2212");

function chipLook(label: string): string {
  if (NONE.has(label)) return "text-ink-3 border-transparent";
  switch (label[0]) {
    case "A":
      return "bg-text text-background border-text";
    case "B":
      return "bg-line text-text border-transparent";
    case "C":
      return "border-line-strong text-text";
    case "D":
      return "border-line-strong border-dashed text-text";
    default:
      return "border-transparent text-text";
  }
}

export function GradeChip({ label, dense = false }: { label: string; dense?: boolean }) {
  return (
    <span
      data-grade={label}
      className={cx(
        "inline-flex items-center justify-center h-[22px] rounded-md border-[1.5px] font-display font-bold text-xs tabular-nums",
        dense ? "min-w-[24px]" : "min-w-[30px]",
        chipLook(label),
      )}
    >
      {shown(label)}
    </span>
  );
}

const BAR_HEIGHTS = [5, 8, 11, 14];

export function SpeedMeter({ level }: { level: number }) {
  return (
    <span className="inline-flex items-end gap-[2px] h-[14px]" data-speed={level} aria-hidden="true">
      {BAR_HEIGHTS.map((height, i) => (
        <span
          key={height}
          className={cx("w-[4px] rounded-[1px]", i < level ? "bg-text" : "bg-line")}
          style={{ height }}
        />
      ))}
    </span>
  );
}

const MEANING_LETTERS = new Set(["A", "B", "C", "D", "F"]);

/** Title and text of the accuracy tooltip over one language's chip or over the overall chip. */
export function accuracyTip(
  t: TFunction,
  locale: string,
  grading: ModelGrading,
  entry: ModelEntry,
  languages: string[],
  label: string,
): { title: string; text: string } {
  const graded = !NONE.has(label);
  const one = languages.length === 1;
  const title = one
    ? graded
      ? t("modelTable.rubric.gradeTitle", { language: languageName(languages[0], locale), grade: shown(label) })
      : t("modelTable.rubric.accuracyTitle", { language: languageName(languages[0], locale) })
    : graded
      ? t("modelTable.rubric.overallTitle", { grade: shown(label) })
      : t("modelTable.rubric.overall");
  const missing = entry.model ? grading.missing(entry.model).filter((code) => languages.includes(code)) : [];
  let text: string;
  if (missing.length > 0) text = t("modelTable.rubric.unsupported", { language: languageList(missing, locale) });
  else if (!graded || !entry.model || !MEANING_LETTERS.has(label[0]))
    text = t("modelTable.rubric.unrated", { language: languageList(languages, locale) });
  else text = t("modelTable.rubric.meaning." + label[0]);
  return { title, text };
}

export function speedTip(t: TFunction, wait: number | null | undefined, streaming: boolean): { title: string; text: string } {
  if (wait === null || wait === undefined) return { title: t("modelTable.speed"), text: t("modelTable.rubric.untimed") };
  const level = speedLevel(wait);
  const meaning = t("modelTable.rubric.speedMeaning." + level);
  return {
    title: t("modelTable.rubric.speedTitle", { speed: t("modelTable.rubric.speedName." + level) }),
    text: streaming ? t("modelTable.rubric.speedPreview", { meaning }) : meaning,
  };
}

/** One language's grade for an entry: the grading's, or "?" without a catalog model. */
const gradeOf = (grading: ModelGrading, entry: ModelEntry, language: string) =>
  entry.model ? grading.grade(entry.model, language) : "?";
const overallOf = (grading: ModelGrading, entry: ModelEntry) => (entry.model ? grading.overall(entry.model) : "?");

export function ModelCells({ entry, grading }: { entry: ModelEntry; grading: ModelGrading }) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language;
  const layout = cellsLayout(grading.langs.length);
  const wait = entry.model ? grading.wait(entry.model) : null;
  const chips =
    layout.mode === "overall"
      ? [{ key: "all", languages: grading.langs, label: overallOf(grading, entry) }]
      : grading.langs.map((code) => ({ key: code, languages: [code], label: gradeOf(grading, entry, code) }));
  const speed = speedTip(t, wait, entry.streaming);
  return (
    <div style={columns(layout, grading.langs.length)} data-cells={layout.mode}>
      {chips.map((chip) => {
        const tip = accuracyTip(t, locale, grading, entry, chip.languages, chip.label);
        const text =
          layout.mode === "overall" ? (
            <>
              <span>{tip.text}</span>
              <span className="grid grid-cols-[1fr_auto] gap-x-3 mt-1">
                {grading.langs.map((code) => (
                  <span key={code} className="contents">
                    <span>{languageName(code, locale)}</span>
                    <span className="font-bold tabular-nums">{shown(gradeOf(grading, entry, code))}</span>
                  </span>
                ))}
              </span>
            </>
          ) : (
            tip.text
          );
        return (
          <Tooltip key={chip.key} title={tip.title} text={text}>
            <span className="flex justify-center" tabIndex={-1}>
              <GradeChip label={chip.label} dense={layout.dense} />
            </span>
          </Tooltip>
        );
      })}
      <Tooltip title={speed.title} text={speed.text}>
        <span className="flex justify-center">
          <SpeedMeter level={speedLevel(wait)} />
        </span>
      </Tooltip>
      <span className="text-xs text-ink-2 tabular-nums text-end whitespace-nowrap" data-size="">
        {entry.sizeMb > 0 ? formatSize(entry.sizeMb, locale) : "—"}
      </span>
    </div>
  );
}

export function ModelColumnsHead({ grading }: { grading: ModelGrading }) {
  const { t, i18n } = useTranslation();
  const layout = cellsLayout(grading.langs.length);
  const head = "text-[10px] uppercase tracking-wide text-ink-3 text-center";
  return (
    <div style={columns(layout, grading.langs.length)} data-columns-head="">
      {layout.mode === "overall" ? (
        <Tooltip text={t("modelTable.accuracy")}>
          <span className={head}>{t("modelTable.allLabel")}</span>
        </Tooltip>
      ) : (
        grading.langs.map((code) => (
          <Tooltip key={code} text={languageName(code, i18n.language)}>
            <span className={head}>{code.toUpperCase()}</span>
          </Tooltip>
        ))
      )}
      <span className={head}>{t("modelTable.speed")}</span>
      <span className={cx(head, "text-end")}>{t("modelTable.size")}</span>
    </div>
  );
}

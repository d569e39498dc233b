// The searchable, sectioned list of speech models with grade columns that the
// models page and the onboarding's full model list share. The table owns the
// search bar, the keyboard, the sticky section header and the overlay
// scrollbar; what a row shows and does is the caller's, through ModelRow.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";
import { cx, formatSize, RingProgress, TagPill, Tooltip } from "../../components";
import { useSettingsStore } from "../../stores";
import {
  entryMatches,
  EMPTY_FILTER,
  isSearching,
  MODEL_TAGS,
  tagsOf,
  type ModelEntry,
  type ModelFilter,
  type ModelGrading,
  type PickRole,
} from "./entry";
import { ModelCells, ModelColumnsHead } from "./grades";
import { SearchIcon, TAG_ICONS } from "./icons";

export * from "./entry";
export { cellsLayout, GradeChip, ModelCells, ModelColumnsHead, SpeedMeter, accuracyTip, speedTip } from "./grades";

export interface TableSection {
  key: string;
  label: ReactNode;
  rows: ModelEntry[];
  /** A line under the section's title. */
  note?: ReactNode;
  /** Shown after the rows. */
  after?: ReactNode;
}

interface TableContextValue {
  grading: ModelGrading;
  hasActions: boolean;
  highlightedId: string | null;
}

const TableContext = createContext<TableContextValue | null>(null);

export function useModelTable(): TableContextValue {
  const value = useContext(TableContext);
  if (!value) throw new Error("A model row must be inside a ModelTable");
  return value;
}

/** The filter state of one table and the test a row must pass. */
export function useModelFilter(initial: ModelFilter = EMPTY_FILTER) {
  const { t, i18n } = useTranslation();
  const [filter, setFilter] = useState<ModelFilter>(initial);
  const matches = useCallback(
    (entry: ModelEntry) => entryMatches(t, i18n.language, entry, filter),
    [t, i18n.language, filter],
  );
  return { filter, setFilter, searching: isSearching(filter), matches };
}

const isField = (target: EventTarget | null) =>
  target instanceof Element && (target.closest("input, textarea, select, [contenteditable='true']") !== null);

const THUMB_MIN = 32;
const THUMB_INSET = 3;
const THUMB_LINGER_MS = 800;

interface Thumb {
  top: number;
  height: number;
}

/** The list's own scrollbar is hidden; this thumb is drawn over it at the inline end. */
function useOverlayScrollbar(list: React.RefObject<HTMLDivElement | null>) {
  const [thumb, setThumb] = useState<Thumb | null>(null);
  const [hovered, setHovered] = useState(false);
  const [lingering, setLingering] = useState(false);
  const linger = useRef<ReturnType<typeof setTimeout> | null>(null);
  const drag = useRef<{ y: number; scrollTop: number } | null>(null);

  const measure = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const room = el.scrollHeight - el.clientHeight;
    if (room < 2) {
      setThumb(null);
      return;
    }
    const track = el.clientHeight - 2 * THUMB_INSET;
    const height = Math.max(THUMB_MIN, (track * el.clientHeight) / el.scrollHeight);
    setThumb({ height, top: THUMB_INSET + ((track - height) * el.scrollTop) / room });
  }, [list]);

  const poke = useCallback(() => {
    setLingering(true);
    if (linger.current) clearTimeout(linger.current);
    linger.current = setTimeout(() => setLingering(false), THUMB_LINGER_MS);
  }, []);

  useEffect(() => () => void (linger.current && clearTimeout(linger.current)), []);

  const onThumbDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = list.current;
    if (!el) return;
    e.preventDefault();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, scrollTop: el.scrollTop };
  };
  const onThumbMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = list.current;
    if (!drag.current || !el || !thumb) return;
    const track = el.clientHeight - 2 * THUMB_INSET - thumb.height;
    if (track <= 0) return;
    el.scrollTop = drag.current.scrollTop + ((e.clientY - drag.current.y) * (el.scrollHeight - el.clientHeight)) / track;
    poke();
  };
  const onThumbUp = () => {
    drag.current = null;
    poke();
  };

  return {
    thumb,
    visible: thumb !== null && (hovered || lingering || drag.current !== null),
    measure,
    poke,
    setHovered,
    thumbHandlers: { onPointerDown: onThumbDown, onPointerMove: onThumbMove, onPointerUp: onThumbUp, onPointerCancel: onThumbUp },
  };
}

export interface ModelTableProps {
  grading: ModelGrading;
  filter: ModelFilter;
  onFilterChange: (filter: ModelFilter) => void;
  sections: TableSection[];
  renderRow: (entry: ModelEntry, section: TableSection) => ReactNode;
  /** Adds a fourth, 24 px column whose head this is. */
  actionsHead?: ReactNode;
  footer?: ReactNode;
  onEscape?: () => void;
  focusOnMount?: boolean;
  /** A 1 px border instead of the strong 1.5 px one. */
  thinEdge?: boolean;
  className?: string;
}

export function ModelTable({
  grading,
  filter,
  onFilterChange,
  sections,
  renderRow,
  actionsHead,
  footer,
  onEscape,
  focusOnMount = false,
  thinEdge = false,
  className,
}: ModelTableProps) {
  const { t } = useTranslation();
  const root = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [highlightedId, setHighlightedId] = useState<string | null>(null);
  const [topSection, setTopSection] = useState(0);
  const [scrolled, setScrolled] = useState(false);
  const [moreBelow, setMoreBelow] = useState(false);
  const scrollbar = useOverlayScrollbar(list);
  const hasRows = sections.some((s) => s.rows.length > 0);
  const hasActions = actionsHead !== undefined;

  // The latest values for the window-level key listener.
  const latest = useRef({ filter, onFilterChange, onEscape });
  latest.current = { filter, onFilterChange, onEscape };

  const observe = useCallback(() => {
    const el = list.current;
    if (!el) return;
    setScrolled(el.scrollTop > 0);
    setMoreBelow(el.scrollTop + el.clientHeight < el.scrollHeight - 1);
    // The header names the last section whose divider's middle is above the list's top edge.
    const top = el.getBoundingClientRect().top;
    let index = 0;
    el.querySelectorAll<HTMLElement>("[data-section-divider]").forEach((divider) => {
      const box = divider.getBoundingClientRect();
      if (box.top + box.height / 2 < top) index = Number(divider.dataset.sectionDivider);
    });
    setTopSection(index);
    scrollbar.measure();
  }, [scrollbar.measure]);

  useLayoutEffect(observe, [observe, sections]);

  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watcher = new ResizeObserver(() => observe());
    watcher.observe(el);
    if (el.firstElementChild) watcher.observe(el.firstElementChild);
    return () => watcher.disconnect();
  }, [observe]);

  // A new query or tag filter starts the list over.
  const filterKey = `${filter.query}\u0000${filter.preview}\u0000${filter.translate}`;
  const firstFilter = useRef(true);
  useEffect(() => {
    if (firstFilter.current) {
      firstFilter.current = false;
      return;
    }
    setHighlightedId(null);
    if (list.current) list.current.scrollTop = 0;
  }, [filterKey]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      const { filter, onFilterChange, onEscape } = latest.current;
      if (e.key === "Escape") {
        // An open popover in the table (the grading legend) or a row's own
        // question takes this Escape.
        if (root.current?.querySelector("[role='dialog']")) return;
        if (e.target instanceof Element && e.target.closest("[data-keeps-escape]")) return;
        if (filter.query !== "") {
          e.preventDefault();
          e.stopPropagation();
          onFilterChange({ ...filter, query: "" });
        } else onEscape?.();
        return;
      }
      if (e.key.length !== 1 || e.key === " " || e.ctrlKey || e.altKey || e.metaKey) return;
      if (isField(e.target)) return;
      // Focus moves before the key's default action, so the character lands in the field.
      search.current?.focus({ preventScroll: true });
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  useEffect(() => {
    if (focusOnMount && search.current) {
      const field = search.current;
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
    }
    // Bring the checked row into view once the list has a height.
    let frames = 0;
    let handle = 0;
    const reveal = () => {
      const el = list.current;
      if (!el) return;
      if (el.clientHeight === 0 && frames++ < 10) {
        handle = requestAnimationFrame(reveal);
        return;
      }
      const checked = el.querySelector<HTMLElement>("[data-model-row][aria-checked='true']");
      if (!checked) return;
      const over = checked.getBoundingClientRect().bottom + 12 - el.getBoundingClientRect().bottom;
      if (over > 0) el.scrollTop += over;
    };
    handle = requestAnimationFrame(reveal);
    return () => cancelAnimationFrame(handle);
    // On mount only.
  }, []);

  const rowsInOrder = () => Array.from(list.current?.querySelectorAll<HTMLElement>("[data-model-row]") ?? []);

  const onSearchKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const rows = rowsInOrder();
      if (rows.length === 0) return;
      const down = e.key === "ArrowDown";
      let from = rows.findIndex((row) => row.dataset.modelRow === highlightedId);
      if (from < 0) from = rows.findIndex((row) => row.getAttribute("aria-checked") === "true");
      const next = from < 0 ? (down ? 0 : rows.length - 1) : Math.min(rows.length - 1, Math.max(0, from + (down ? 1 : -1)));
      setHighlightedId(rows[next].dataset.modelRow ?? null);
      rows[next].scrollIntoView?.({ block: "nearest" });
    } else if (e.key === "Enter" && highlightedId !== null) {
      e.preventDefault();
      rowsInOrder()
        .find((row) => row.dataset.modelRow === highlightedId)
        ?.click();
    }
  };

  const context = useMemo(() => ({ grading, hasActions, highlightedId }), [grading, hasActions, highlightedId]);
  const query = filter.query.trim();
  const edge = thinEdge ? "border" : "border-[1.5px] border-line-strong";

  return (
    <TableContext.Provider value={context}>
      <div ref={root} className={cx("flex flex-col min-h-0 rounded-xl bg-background overflow-hidden", edge, thinEdge && "border-line", className)}>
        <div className="flex items-center gap-2 px-3 py-2 border-b border-line">
          <SearchIcon className="text-ink-3 shrink-0" />
          <input
            ref={search}
            type="search"
            value={filter.query}
            aria-label={t("modelTable.search")}
            name={t("modelTable.search")}
            placeholder={t("modelTable.search")}
            onChange={(e) => onFilterChange({ ...filter, query: e.target.value })}
            onKeyDown={onSearchKey}
            className="flex-1 min-w-0 bg-transparent text-sm focus:outline-none [&::-webkit-search-cancel-button]:hidden"
          />
          <span className="w-px h-5 bg-line" aria-hidden="true" />
          {MODEL_TAGS.map((tag) => {
            const TagIcon = TAG_ICONS[tag.id];
            const on = filter[tag.id];
            return (
              <Tooltip key={tag.id} title={t(tag.label)} text={t(tag.tooltip)}>
                <button
                  type="button"
                  aria-pressed={on}
                  onClick={() => onFilterChange({ ...filter, [tag.id]: !on })}
                  className={cx(
                    "inline-flex items-center gap-1 text-xs px-2 py-1 rounded-full border whitespace-nowrap",
                    on ? "bg-text text-background border-text" : "border-line text-ink-2 hover:border-line-strong",
                  )}
                >
                  <TagIcon size={12} />
                  {t(tag.label)}
                </button>
              </Tooltip>
            );
          })}
        </div>
        {hasRows && (
          <div
            className={cx(
              "grid items-center gap-x-3 px-3 py-1.5 border-b border-line relative z-10 bg-background transition-shadow",
              hasActions ? "grid-cols-[18px_1fr_auto_24px]" : "grid-cols-[18px_1fr_auto]",
              scrolled && "shadow-[0_4px_8px_-4px_rgb(0_0_0/0.18)]",
            )}
            data-table-head=""
          >
            <span />
            <span className="text-xs font-semibold text-ink-2 truncate" data-top-section="">
              {sections[topSection]?.label}
            </span>
            <ModelColumnsHead grading={grading} />
            {hasActions && <span className="flex justify-center">{actionsHead}</span>}
          </div>
        )}
        <div className="relative flex-1 min-h-0 flex">
          <div
            ref={list}
            role="radiogroup"
            aria-label="Speech models"
            onScroll={() => {
              observe();
              scrollbar.poke();
            }}
            onPointerMove={() => highlightedId !== null && setHighlightedId(null)}
            onPointerEnter={() => scrollbar.setHovered(true)}
            onPointerLeave={() => scrollbar.setHovered(false)}
            className="flex-1 min-h-0 overflow-y-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
            style={
              moreBelow
                ? { maskImage: "linear-gradient(to bottom, black calc(100% - 40px), transparent)" }
                : undefined
            }
          >
            <div className="flex flex-col px-1.5 py-1.5">
              {hasRows ? (
                <>
                  {sections.map((section, index) => (
                    <div key={section.key} data-section={section.key} className="flex flex-col">
                      {index > 0 && (
                        <div
                          data-section-divider={index}
                          className="mt-3 mb-1 pt-3 px-1.5 border-t border-line text-xs font-semibold text-ink-2"
                        >
                          {section.label}
                        </div>
                      )}
                      {section.note && <p className="px-1.5 pb-1 text-xs text-ink-3">{section.note}</p>}
                      <div className="flex flex-col gap-[4px]">
                        {section.rows.map((entry) => (
                          <RowSlot key={entry.id}>{renderRow(entry, section)}</RowSlot>
                        ))}
                      </div>
                      {section.after}
                    </div>
                  ))}
                  {footer && <div className="mt-3 pt-3 px-1.5 border-t border-line text-xs text-ink-3">{footer}</div>}
                </>
              ) : (
                <p className="px-3 py-8 text-sm text-ink-2 text-center" data-empty="">
                  {query !== "" ? t("modelTable.noMatch", { query }) : t("modelTable.noFilterMatch")}
                </p>
              )}
            </div>
          </div>
          {scrollbar.thumb && (
            <div
              aria-hidden="true"
              data-scroll-thumb=""
              {...scrollbar.thumbHandlers}
              className={cx(
                "absolute end-[2px] w-[6px] rounded-full bg-line-strong transition-opacity touch-none",
                scrollbar.visible ? "opacity-70" : "opacity-0",
              )}
              style={{ top: scrollbar.thumb.top, height: scrollbar.thumb.height }}
            />
          )}
        </div>
      </div>
    </TableContext.Provider>
  );
}

const RowSlot = ({ children }: { children: ReactNode }) => <>{children}</>;

export interface RowDownload {
  state: "checking" | "downloading";
  /** 0 to 100. */
  percent: number;
}

export interface ModelRowProps {
  entry: ModelEntry;
  selected: boolean;
  mark?: ReactNode;
  download?: RowDownload | null;
  /** Replaces the second line. */
  line?: ReactNode;
  /** The actions column's content. */
  slot?: ReactNode;
  /** Replaces the grade cells. */
  tail?: ReactNode;
  onActivate?: () => void;
  /** Runs before the row's own keys; returning true (or preventing the default) consumes the key. */
  onKey?: (e: ReactKeyboardEvent<HTMLDivElement>) => boolean | void;
  hint?: string;
  inert?: boolean;
  onDisk?: boolean;
  /** Base of the view-transition names of the row's parts ("mf-" + id). */
  transitionName?: string;
}

const ROLE_KEYS: Record<PickRole, string> = {
  pick: "modelTable.roles.recommended",
  faster: "modelTable.roles.faster",
  accurate: "modelTable.roles.accurate",
};

export function ModelRow({
  entry,
  selected,
  mark,
  download,
  line,
  slot,
  tail,
  onActivate,
  onKey,
  hint,
  inert = false,
  onDisk = false,
  transitionName,
}: ModelRowProps) {
  const { t, i18n } = useTranslation();
  const { grading, hasActions, highlightedId } = useModelTable();
  const debug = useSettingsStore((s) => Boolean(s.settings?.debug_mode));
  const named = (part: string) => (transitionName ? { viewTransitionName: transitionName + "-" + part } : undefined);

  const role = entry.model && tail === undefined ? grading.roleOf(entry.model) : null;
  const dim = tail === undefined && !onDisk && entry.model !== null && grading.missing(entry.model).length > 0;
  const second =
    line ??
    (download?.state === "checking"
      ? t("onboarding.download.checking")
      : download?.state === "downloading"
        ? t("modelTable.downloadingLine", {
            percent: Math.round(download.percent),
            total: entry.sizeMb > 0 ? formatSize(entry.sizeMb, i18n.language) : "—",
          })
        : entry.kind === "custom"
          ? t("modelTable.customLine")
          : entry.kind === "legacy"
            ? t("modelTable.legacyLine")
            : entry.description);

  const onClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    // The row's own buttons (delete, stop, cancel) act by themselves.
    const control = (e.target as Element).closest("button, a, input");
    if (control && control !== e.currentTarget) return;
    onActivate?.();
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (onKey?.(e) === true || e.defaultPrevented) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onActivate?.();
    }
  };

  const body = (
    <div
      role="radio"
      aria-checked={selected}
      aria-disabled={inert || undefined}
      aria-label={entry.name}
      tabIndex={0}
      data-model-row={entry.id}
      data-highlighted={highlightedId === entry.id || undefined}
      onClick={onClick}
      onKeyDown={onKeyDown}
      className={cx(
        "grid items-center gap-x-3 px-1.5 py-1.5 rounded-lg cursor-pointer outline-none focus-visible:ring-2 focus-visible:ring-logo-primary group",
        hasActions ? "grid-cols-[18px_1fr_auto_24px]" : "grid-cols-[18px_1fr_auto]",
        tail !== undefined
          ? "bg-wash"
          : selected
            ? "bg-line"
            : highlightedId === entry.id
              ? "bg-wash"
              : "hover:bg-wash",
      )}
    >
      <span className={cx("flex items-center justify-center", inert && "opacity-40")} style={named("m")}>
        {download ? (
          <span className={cx("inline-flex", download.state === "checking" && "animate-pulse motion-reduce:animate-none")}>
            <RingProgress value={download.state === "checking" ? 1 : download.percent / 100} size={18} />
          </span>
        ) : (
          mark
        )}
      </span>
      <span className={cx("min-w-0 flex flex-col", dim && "opacity-60")}>
        <span className="flex items-center gap-1.5 min-w-0">
          <Tooltip text={entry.name}>
            <span className="font-bold text-sm truncate" style={named("n")}>
              {entry.name}
            </span>
          </Tooltip>
          {role && (
            <span style={named("r")}>
              <TagPill className="whitespace-nowrap">{t(ROLE_KEYS[role])}</TagPill>
            </span>
          )}
          {entry.kind === "custom" && <TagPill className="whitespace-nowrap">{t("modelSelector.custom")}</TagPill>}
          {entry.kind === "legacy" && (
            <TagPill className="whitespace-nowrap">{t("onboarding.migration.oldFormat")}</TagPill>
          )}
          {tagsOf(entry).map((tag) => {
            const TagIcon = TAG_ICONS[tag.id];
            return (
              <Tooltip key={tag.id} title={t(tag.label)} text={t(tag.tooltip)}>
                <span className="inline-flex text-ink-2" data-tag={tag.id} aria-label={t(tag.label)}>
                  <TagIcon size={13} />
                </span>
              </Tooltip>
            );
          })}
          {debug && entry.quant && <span className="text-[10px] text-ink-3 lowercase">{entry.quant}</span>}
        </span>
        <span className="text-xs text-ink-2 truncate" style={named("l")} data-row-line="">
          {second}
        </span>
      </span>
      <span style={named(tail === undefined ? "g" : "c")}>
        {tail !== undefined ? tail : <ModelCells entry={entry} grading={grading} />}
      </span>
      {hasActions && <span className="flex items-center justify-center">{slot}</span>}
    </div>
  );
  return hint ? <Tooltip text={hint}>{body}</Tooltip> : body;
}

// The dropdown of the settings screens and the microphone dropdown built on it.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../stores";
import { cx } from "./controls";

export interface DropdownOption {
  value: string;
  label: string;
  description?: string;
  disabled?: boolean;
  /** Classes of the option's label (a face of its own, say). */
  className?: string;
}

/** While `active`, a pointer press outside `ref`'s element calls `handler` with the press's target. */
export function useOutsidePointer(active: boolean, ref: RefObject<Element | null>, handler: (target: EventTarget | null) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return;
    const onPress = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (ref.current && target && ref.current.contains(target)) return;
      latest.current(e.target);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [active, ref]);
}

/** Letters typed within this long of each other make one search, as in a list box. */
export const TYPE_AHEAD_PAUSE_MS = 1000;

/**
 * The option a type-ahead search lands on: the first enabled option after
 * `from` (going round) whose label starts with `typed`, ignoring case and
 * accents. A search of one letter, or of one letter typed again and again,
 * starts after `from` so that repeating it steps through the options with
 * that letter; a longer search starts at `from`, so the option already
 * reached stays while it still matches. -1 when nothing matches.
 */
export function typeAheadMatch(options: DropdownOption[], typed: string, from: number): number {
  if (options.length === 0 || typed === "") return -1;
  const chars = [...typed];
  const repeated = chars.every((c) => c === chars[0]);
  const search = repeated ? chars[0] : typed;
  const start = repeated ? from + 1 : Math.max(from, 0);
  const prefix = [...search].length;
  for (let step = 0; step < options.length; step++) {
    const i = (((start + step) % options.length) + options.length) % options.length;
    const option = options[i];
    if (option.disabled) continue;
    const head = [...option.label].slice(0, prefix).join("");
    if (head.localeCompare(search, undefined, { sensitivity: "base" }) === 0) return i;
  }
  return -1;
}

export function Dropdown({
  options,
  selectedValue,
  onSelect,
  className,
  menuClassName,
  placeholder = "Select an option...",
  disabled = false,
  onOpen,
  placement = "below",
  tone = "brand",
}: {
  options: DropdownOption[];
  selectedValue: string | null;
  onSelect: (value: string) => void;
  className?: string;
  menuClassName?: string;
  placeholder?: string;
  disabled?: boolean;
  onOpen?: () => void;
  placement?: "below" | "above";
  tone?: "brand" | "neutral";
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const optionButtons = useRef<(HTMLButtonElement | null)[]>([]);
  // The option a type-ahead search moved to, focused once the menu shows it.
  const [reached, setReached] = useState<number | null>(null);
  const typed = useRef({ text: "", at: 0 });
  useOutsidePointer(open, root, () => setOpen(false));

  useEffect(() => {
    if (open) {
      if (reached !== null) optionButtons.current[reached]?.focus();
      return;
    }
    // A closed menu ends the search: letters typed soon after belong to a new one.
    setReached(null);
    typed.current = { text: "", at: 0 };
  }, [open, reached]);

  const typeAhead = (e: ReactKeyboardEvent) => {
    if ([...e.key].length !== 1) return;
    if (e.ctrlKey || e.metaKey || e.altKey || e.nativeEvent.isComposing) return;
    const now = Date.now();
    const text = now - typed.current.at > TYPE_AHEAD_PAUSE_MS ? "" : typed.current.text;
    // A space starts nothing: it presses the focused button, as it always did.
    if (e.key === " " && text === "") return;
    typed.current = { text: text + e.key, at: now };
    e.preventDefault();
    const focused = optionButtons.current.findIndex((b) => b !== null && b === document.activeElement);
    const from = focused >= 0 ? focused : options.findIndex((o) => o.value === selectedValue);
    const match = typeAheadMatch(options, typed.current.text, from);
    if (match < 0) return;
    if (!open) {
      onOpen?.();
      setOpen(true);
    }
    setReached(match);
    optionButtons.current[match]?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.isComposing) return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      button.current?.focus();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const selected = options.find((o) => o.value === selectedValue);
  const tint = tone === "neutral" ? "bg-line" : "bg-logo-primary/15";

  return (
    <div ref={root} className={cx("relative inline-block", className)} onKeyDown={disabled ? undefined : typeAhead}>
      <button
        ref={button}
        type="button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => {
          if (!open) onOpen?.();
          setOpen(!open);
        }}
        className="min-w-[200px] w-full flex items-center justify-between gap-2 px-3 py-1.5 rounded-md border border-line bg-wash text-sm hover:border-logo-primary disabled:opacity-50 disabled:cursor-not-allowed"
      >
        <span className={cx("truncate", !selected && "text-ink-3")}>{selected ? selected.label : placeholder}</span>
        <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false" className={cx("transition-transform", open && "rotate-180")}>
          <path d="M3 4.5 L6 7.5 L9 4.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </svg>
      </button>
      {open && (
        <div
          role="listbox"
          className={cx(
            "absolute z-50 w-full max-h-[240px] overflow-y-auto rounded-md border border-line bg-background shadow-lg py-1",
            placement === "above" ? "bottom-full mb-1 origin-bottom" : "top-full mt-1 origin-top-right right-0",
            menuClassName,
          )}
        >
          {options.length === 0 ? (
            <div className="px-3 py-2 text-sm text-ink-3">{t("common.noOptionsFound")}</div>
          ) : (
            options.map((option, index) => {
              const isSelected = option.value === selectedValue;
              return (
                <button
                  key={option.value}
                  ref={(node) => {
                    optionButtons.current[index] = node;
                  }}
                  type="button"
                  role="option"
                  aria-selected={isSelected}
                  disabled={option.disabled}
                  onClick={() => {
                    onSelect(option.value);
                    setOpen(false);
                  }}
                  className={cx(
                    "w-full flex items-center justify-between gap-2 px-3 py-1.5 text-start text-sm hover:bg-wash focus-visible:bg-wash focus-visible:outline-none disabled:opacity-50 disabled:cursor-not-allowed",
                    isSelected && tint,
                  )}
                >
                  <span className="min-w-0">
                    <span className={cx("block truncate", isSelected && "font-semibold", option.className)}>{option.label}</span>
                    {option.description && <span className="block text-xs text-ink-2">{option.description}</span>}
                  </span>
                  {isSelected && (
                    <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
                      <path d="M3 8.5 L6.5 12 L13 4.5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
                    </svg>
                  )}
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}

/** The microphones of the settings store; opening it refreshes the list. */
export function MicrophoneDropdown({
  placement,
  tone,
  onPicked,
}: {
  placement?: "below" | "above";
  tone?: "brand" | "neutral";
  onPicked?: (name: string) => void;
}) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, audioDevices, updateSetting, refreshAudioDevices } = useSettings();
  const stored = settings?.selected_microphone;
  const selected = stored === "default" || !stored ? "Default" : stored;
  const empty = audioDevices.length === 0;
  return (
    <Dropdown
      options={audioDevices.map((d) => ({ value: d.name, label: d.name }))}
      selectedValue={selected}
      placeholder={isLoading || empty ? t("common.loading") : t("settings.sound.microphone.placeholder")}
      disabled={isUpdating("selected_microphone") || isLoading || empty}
      onOpen={() => void refreshAudioDevices()}
      placement={placement}
      tone={tone}
      onSelect={async (name) => {
        await updateSetting("selected_microphone", name);
        onPicked?.(name);
      }}
    />
  );
}

// A shortcut drawn as keycaps, the empty key waiting for a capture, and the
// two together as the capture shows what is held so far.
import { cx } from "../components";
import { keycapLabels, spokenShortcut, type OsType } from "./keys";

export type KeycapSize = "sm" | "screen" | "line";

const CAP_SIZES: Record<KeycapSize, string> = {
  sm: "h-[30px] min-w-[30px] px-2 rounded-[7px] text-sm",
  screen: "h-[24px] min-w-[24px] px-1.5 rounded-[6px] text-[11px]",
  line: "h-[25px] min-w-[25px] px-1.5 rounded-[6px] text-[13px]",
};

export function Keycaps({
  binding,
  osType,
  size = "sm",
  pressed = false,
  partial = false,
  lift = false,
  className,
}: {
  binding: string;
  osType: OsType;
  size?: KeycapSize;
  pressed?: boolean;
  partial?: boolean;
  lift?: boolean;
  className?: string;
}) {
  const state = pressed ? "pressed" : partial ? "partial" : "normal";
  return (
    <span
      role="img"
      aria-label={spokenShortcut(binding, osType)}
      data-keycaps={state}
      className={cx("inline-flex items-center gap-1", className)}
    >
      {keycapLabels(binding, osType).map((label, i) => (
        <span
          key={i}
          aria-hidden="true"
          className={cx(
            "font-display inline-flex items-center justify-center font-semibold border-[1.5px] transition-all duration-[70ms]",
            CAP_SIZES[size],
            state === "pressed" && "translate-y-[3px] bg-plum text-background border-plum shadow-none",
            state === "partial" && "translate-y-[3px] border-dashed border-plum text-plum bg-background shadow-none",
            state === "normal" && "border-plum text-plum bg-background shadow-[0_3px_0_var(--color-plum)]",
            state === "normal" &&
              lift &&
              "group-hover:-translate-y-[2px] group-hover:shadow-[0_5px_0_var(--color-plum)] group-focus-visible:-translate-y-[2px] group-focus-visible:shadow-[0_5px_0_var(--color-plum)]",
          )}
        >
          {label}
        </span>
      ))}
    </span>
  );
}

export function KeySlot({ size = "sm", text }: { size?: "sm" | "line"; text?: string }) {
  return (
    <span
      role={text ? "status" : undefined}
      data-key-slot=""
      className={cx(
        "inline-flex items-center justify-center translate-y-[3px] border-[1.5px] border-dashed border-plum-pick text-ink-2 animate-key-slot motion-reduce:animate-none",
        size === "sm" ? "min-h-[30px] min-w-[88px] rounded-[7px] text-sm px-2" : "min-h-[25px] min-w-[64px] rounded-[6px] text-[13px] px-1.5",
      )}
    >
      {text}
    </span>
  );
}

/** What a capture holds so far, or the empty key before the first one. */
export function CaptureKeys({
  partial,
  osType,
  size = "sm",
  slotLabel,
}: {
  partial: string;
  osType: OsType;
  size?: "sm" | "line";
  slotLabel?: string;
}) {
  if (partial.trim() !== "") return <Keycaps binding={partial} osType={osType} size={size} partial />;
  return <KeySlot size={size} text={slotLabel} />;
}

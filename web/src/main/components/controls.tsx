// The small controls the main window's screens share: buttons, marks,
// progress, pills, text fields. Colours are the design tokens.
import type { ButtonHTMLAttributes, ComponentProps, ReactNode } from "react";

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(" ");

export type ButtonVariant =
  | "primary"
  | "primary-soft"
  | "secondary"
  | "outline"
  | "warning"
  | "danger"
  | "danger-ghost"
  | "ghost";
export type ButtonSize = "sm" | "md" | "lg";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "text-white bg-background-ui border-background-ui hover:bg-background-ui/80",
  "primary-soft": "bg-logo-primary/20 border-transparent hover:bg-logo-primary/30",
  secondary: "bg-wash border-line hover:bg-logo-primary/20 hover:border-logo-primary",
  outline: "bg-background border-line-strong hover:border-plum",
  warning: "bg-transparent border-line hover:bg-warning-wash hover:border-warning",
  danger: "text-background bg-error border-error hover:bg-error/80",
  "danger-ghost": "text-error bg-transparent border-transparent hover:bg-error/10",
  ghost: "bg-transparent border-transparent hover:bg-wash",
};
const SIZES: Record<ButtonSize, string> = { sm: "text-xs px-2 py-1", md: "text-sm px-3 py-1.5", lg: "text-base px-4 py-2" };

export function Button({
  variant = "primary",
  size = "md",
  className,
  type = "button",
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; size?: ButtonSize }) {
  return (
    <button
      type={type}
      className={cx(
        "font-medium rounded-md border transition-colors disabled:opacity-50 disabled:cursor-not-allowed",
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...rest}
    />
  );
}

export function LinkButton({ className, type = "button", ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return <button type={type} className={cx("text-sm underline text-ink-2 hover:text-text", className)} {...rest} />;
}

const Check = ({ size }: { size: number }) => (
  <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
    <path d="M4 8.5 L7 11 L12 5" fill="none" stroke="white" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
  </svg>
);

export function CheckCircle({ checked, className }: { checked: boolean; className?: string }) {
  return (
    <span
      data-checked={checked}
      className={cx(
        "inline-flex items-center justify-center w-[18px] h-[18px] rounded-full border-[1.5px]",
        checked ? "bg-background-ui border-background-ui" : "border-line-strong",
        className,
      )}
    >
      {checked && <Check size={12} />}
    </span>
  );
}

export function DoneCheck() {
  return (
    <span className="inline-flex items-center justify-center w-[16px] h-[16px] rounded-full bg-moss">
      <Check size={11} />
    </span>
  );
}

export function Spinner({ className }: { className?: string }) {
  return (
    <span
      role="status"
      aria-label="Loading"
      className={cx(
        "inline-block w-[14px] h-[14px] rounded-full border-2 border-line border-t-background-ui animate-spin motion-reduce:animate-none",
        className,
      )}
    />
  );
}

const clamp01 = (value: number) => (Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0);

export function RingProgress({ value, size = 24 }: { value: number; size?: number }) {
  const r = size / 2 - 2;
  const length = 2 * Math.PI * r;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(clamp01(value) * 100)}>
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--color-line)" strokeWidth={2.5} />
      <circle
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        stroke="var(--color-background-ui)"
        strokeWidth={2.5}
        strokeDasharray={length}
        strokeDashoffset={length * (1 - clamp01(value))}
        transform={`rotate(-90 ${size / 2} ${size / 2})`}
        style={{ transition: "stroke-dashoffset 120ms linear" }}
      />
    </svg>
  );
}

export function ProgressBar({ value, busy, className = "h-1.5" }: { value: number; busy?: boolean; className?: string }) {
  const width = (clamp01(value) * 100).toFixed(1) + "%";
  return (
    <div className={cx("w-full rounded-full bg-line overflow-hidden", busy && "animate-pulse", className)}>
      <div className="h-full rounded-full bg-background-ui" style={{ width, transition: "width 120ms linear" }} />
    </div>
  );
}

export function TagPill({ children, className }: { children: ReactNode; className?: string }) {
  return <span className={cx("inline-block text-xs px-2 py-0.5 rounded-full border border-line text-ink-2", className)}>{children}</span>;
}

export function ResetButton({
  onClick,
  disabled,
  className,
  ariaLabel,
  children,
}: {
  onClick: () => void;
  disabled?: boolean;
  className?: string;
  ariaLabel?: string;
  children?: ReactNode;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      aria-label={ariaLabel}
      className={cx(
        "p-1 rounded-md hover:bg-logo-primary/20 active:bg-logo-primary/30 active:translate-y-px disabled:opacity-50 disabled:cursor-not-allowed",
        className,
      )}
    >
      {children ?? (
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
          <path d="M3 8a5 5 0 1 0 1.5-3.5M3 2.5V5h2.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </svg>
      )}
    </button>
  );
}

const FIELD =
  "rounded-md border border-line bg-wash text-sm font-semibold px-2 py-1.5 hover:border-logo-primary focus:border-logo-primary focus:outline-none disabled:opacity-60 disabled:cursor-not-allowed";

export function TextInput({
  variant = "default",
  className,
  ...rest
}: ComponentProps<"input"> & { variant?: "default" | "compact" }) {
  return <input className={cx(FIELD, variant === "compact" && "py-1 text-xs", className)} {...rest} />;
}

export function TextArea({
  variant = "default",
  className,
  ...rest
}: ComponentProps<"textarea"> & { variant?: "default" | "compact" }) {
  return (
    <textarea
      className={cx(FIELD, "resize-y", variant === "compact" ? "min-h-[80px]" : "min-h-[100px]", className)}
      {...rest}
    />
  );
}

export { cx };

// The setting row and group every settings screen is made of, and the
// controls that sit in a row: switch, slider.
import { useId, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cx, ResetButton, Spinner } from "./controls";
import { InfoTip } from "./tooltip";

export type DescriptionMode = "tooltip" | "inline";

export function SettingContainer({
  title,
  description,
  children,
  descriptionMode = "tooltip",
  grouped = false,
  layout = "horizontal",
  disabled = false,
  tooltipPosition = "top",
  grow = false,
}: {
  title: string;
  description?: string;
  children: ReactNode;
  descriptionMode?: DescriptionMode;
  grouped?: boolean;
  layout?: "horizontal" | "stacked";
  disabled?: boolean;
  tooltipPosition?: "top" | "bottom";
  grow?: boolean;
}) {
  const dim = disabled ? "opacity-50" : undefined;
  const heading = (
    <div className={cx("min-w-0", layout === "horizontal" && "max-w-[66%]", dim)}>
      <div className="flex items-center gap-1.5">
        <span className="text-sm font-medium">{title}</span>
        {description && descriptionMode === "tooltip" && (
          <InfoTip text={description} placement={tooltipPosition === "bottom" ? "below" : "above"} />
        )}
      </div>
      {description && descriptionMode !== "tooltip" && <p className="text-xs text-ink-2 mt-0.5">{description}</p>}
    </div>
  );
  const frame = grouped ? "" : "rounded-lg border border-line";
  if (layout === "stacked")
    return (
      <div className={cx("px-4 py-3 flex flex-col gap-2", frame)} data-setting-row="">
        {heading}
        <div className="w-full">{children}</div>
      </div>
    );
  return (
    <div className={cx("px-4 py-2 min-h-[48px] flex items-center justify-between", grow && "gap-4", frame)} data-setting-row="">
      {heading}
      <div className={cx("flex items-center justify-end", grow && "flex-1")}>{children}</div>
    </div>
  );
}

export function SettingsGroup({ title, description, children }: { title?: string; description?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5">
      {title && <h3 className="text-xs uppercase tracking-wide text-ink-3 px-1">{title}</h3>}
      {description && <p className="text-xs text-ink-2 px-1">{description}</p>}
      <div className="rounded-lg border border-line divide-y divide-line">{children}</div>
    </section>
  );
}

export function ToggleSwitch({
  checked,
  onChange,
  disabled = false,
  ariaLabel,
  ariaLabelledBy,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  ariaLabel?: string;
  ariaLabelledBy?: string;
}) {
  // The knob is the track's ::after; right to left the stylesheet mirrors
  // the peer-checked translation.
  return (
    <label className={cx("relative inline-flex items-center", disabled ? "opacity-50 cursor-not-allowed" : "cursor-pointer")}>
      <input
        type="checkbox"
        role="switch"
        className="sr-only peer"
        checked={checked}
        disabled={disabled}
        aria-label={ariaLabel}
        aria-labelledby={ariaLabelledBy}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span
        className={cx(
          "relative w-[44px] h-[24px] rounded-full bg-line transition-colors",
          "peer-checked:bg-background-ui peer-focus-visible:ring-2 peer-focus-visible:ring-logo-primary",
          "after:content-[''] after:absolute after:top-[2px] after:start-[2px] after:w-[20px] after:h-[20px] after:rounded-full after:bg-white after:transition-transform",
          "peer-checked:after:translate-x-full",
        )}
      />
    </label>
  );
}

export function ToggleSetting({
  checked,
  onChange,
  disabled = false,
  isUpdating = false,
  label,
  description,
  descriptionMode,
  grouped,
  tooltipPosition,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  isUpdating?: boolean;
  label: string;
  description?: string;
  descriptionMode?: DescriptionMode;
  grouped?: boolean;
  tooltipPosition?: "top" | "bottom";
}) {
  return (
    <SettingContainer
      title={label}
      description={description}
      descriptionMode={descriptionMode}
      grouped={grouped}
      disabled={disabled}
      tooltipPosition={tooltipPosition}
    >
      <span className="relative inline-flex">
        <ToggleSwitch checked={checked} onChange={onChange} disabled={disabled || isUpdating} ariaLabel={label} />
        {isUpdating && (
          <span className="absolute inset-0 flex items-center justify-center">
            <Spinner className="w-[16px] h-[16px]" />
          </span>
        )}
      </span>
    </SettingContainer>
  );
}

export function Slider({
  value,
  onChange,
  min,
  max,
  step = 0.01,
  disabled = false,
  label,
  description,
  descriptionMode,
  grouped,
  showValue = true,
  formatValue = (v: number) => v.toFixed(2),
  onReset,
  isResetting = false,
}: {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  disabled?: boolean;
  label: string;
  description?: string;
  descriptionMode?: DescriptionMode;
  grouped?: boolean;
  showValue?: boolean;
  formatValue?: (value: number) => string;
  onReset?: () => void;
  isResetting?: boolean;
}) {
  const { t } = useTranslation();
  const id = useId();
  const share = max > min ? Math.min(1, Math.max(0, (value - min) / (max - min))) * 100 : 0;
  return (
    <SettingContainer title={label} description={description} descriptionMode={descriptionMode} grouped={grouped} disabled={disabled}>
      <div className="flex items-center gap-2">
        <input
          id={id}
          type="range"
          aria-label={label}
          min={min}
          max={max}
          step={step}
          value={value}
          disabled={disabled}
          onChange={(e) => onChange(Number(e.target.value))}
          className="w-40 h-1.5 rounded-full appearance-none cursor-pointer disabled:cursor-not-allowed"
          style={{
            background: `linear-gradient(to ${document.documentElement.dir === "rtl" ? "left" : "right"}, var(--color-background-ui) ${share}%, var(--color-line) ${share}%)`,
          }}
          data-fill={share}
        />
        {showValue && <output htmlFor={id} className="text-xs tabular-nums w-10 text-end">{formatValue(value)}</output>}
        {onReset && (
          <ResetButton
            onClick={onReset}
            disabled={disabled || isResetting}
            ariaLabel={t("common.resetSetting", { setting: label })}
          />
        )}
      </div>
    </SettingContainer>
  );
}

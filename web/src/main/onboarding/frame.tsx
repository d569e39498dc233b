// The frame every onboarding screen shares: a 720 x 600 box centred in the
// window with a top bar (progress marks, an optional control at its end), the
// screen's content and a bottom bar (Back or a control of the screen's own, a
// hint, the primary action). Screens lay their content out with ScreenMain and
// title it with ScreenHeader.
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cx } from "../components";

export interface StepProgress {
  index: number;
  count: number;
}

export function ProgressMarks({ progress }: { progress: StepProgress }) {
  const { t } = useTranslation();
  return (
    <div
      role="img"
      aria-label={t("onboarding.shell.progress", { step: progress.index + 1, count: progress.count })}
      className="flex items-center gap-1.5"
      data-progress-marks
    >
      {Array.from({ length: progress.count }, (_, i) => {
        const state = i === progress.index ? "current" : i < progress.index ? "done" : "ahead";
        return (
          <span
            key={i}
            data-mark={state}
            className={cx(
              "block h-[4px] rounded-full transition-[width,background-color] duration-300",
              state === "current" ? "w-[28px] bg-background-ui" : "w-[14px]",
              state === "done" && "bg-ink-2",
              state === "ahead" && "bg-line",
            )}
          />
        );
      })}
    </div>
  );
}

/** Buttons inside the frame: disabled ones keep full opacity in the line and wash colours. */
export function FrameButton({
  kind = "primary",
  className,
  type = "button",
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { kind?: "primary" | "text" | "outline" | "link" }) {
  return (
    <button
      type={type}
      className={cx(
        "rounded-lg text-sm font-semibold transition-colors",
        "disabled:cursor-not-allowed disabled:border-line disabled:bg-wash disabled:text-ink-3",
        kind === "primary" && "px-5 py-2.5 border border-background-ui bg-background-ui text-white hover:bg-background-ui/85",
        kind === "outline" && "px-3 py-1.5 border border-line-strong bg-background hover:border-plum",
        kind === "text" && "px-3 py-2.5 border border-transparent text-ink-2 hover:text-text hover:bg-wash",
        kind === "link" && "px-1 py-1 border border-transparent underline text-ink-2 hover:text-text",
        className,
      )}
      {...rest}
    />
  );
}

export interface OnboardingShellProps {
  progress?: StepProgress;
  pill?: ReactNode;
  left?: ReactNode;
  onBack?: () => void;
  hint?: ReactNode;
  hintTone?: "quiet" | "warning";
  primary?: ReactNode;
  children?: ReactNode;
}

export function OnboardingShell({ progress, pill, left, onBack, hint, hintTone = "quiet", primary, children }: OnboardingShellProps) {
  const { t } = useTranslation();
  const start = left ?? (onBack ? <FrameButton kind="text" onClick={onBack}>{t("onboarding.shell.back")}</FrameButton> : null);
  return (
    <div data-onboarding="" className="fixed inset-0 flex items-center justify-center bg-background text-text overflow-hidden">
      <div className="w-[720px] h-[600px] max-w-full max-h-full grid grid-rows-[48px_minmax(0,1fr)_76px]">
        <header className="flex items-center justify-between px-6">
          <div>{progress && <ProgressMarks progress={progress} />}</div>
          <div>{pill}</div>
        </header>
        <div className="min-h-0 overflow-y-auto px-10">{children}</div>
        <footer className="flex items-center gap-3 px-6 border-t border-line">
          <div className="shrink-0">{start}</div>
          <div
            data-hint={hintTone}
            className={cx(
              "flex-1 min-w-0 text-sm text-end",
              hintTone === "warning" ? "text-warning" : "text-ink-3",
            )}
          >
            {hint}
          </div>
          <div className="shrink-0">{primary}</div>
        </footer>
      </div>
    </div>
  );
}

export function ScreenHeader({ title, subtitle, above }: { title: ReactNode; subtitle?: ReactNode; above?: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      {above}
      <h1 className="text-[26px] leading-tight font-[650]" style={{ fontFamily: "var(--font-display)" }}>
        {title}
      </h1>
      {subtitle && <p className="text-ink-2 text-[15px]">{subtitle}</p>}
    </div>
  );
}

export function ScreenMain({
  header,
  layout = "center",
  align = "center",
  children,
}: {
  header?: ReactNode;
  layout?: "center" | "top";
  align?: "center" | "stretch";
  children?: ReactNode;
}) {
  return (
    <div className={cx("min-h-full flex flex-col py-6", align === "center" ? "items-center text-center" : "items-stretch")}>
      {header}
      {layout === "center" ? (
        <>
          <div className="flex-1 min-h-4 max-h-10" />
          <div className="flex-1 flex flex-col justify-center w-full">{children}</div>
          <div className="flex-1 max-h-10" />
        </>
      ) : (
        <div className="mt-6 w-full">{children}</div>
      )}
    </div>
  );
}

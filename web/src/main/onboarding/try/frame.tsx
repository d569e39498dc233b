// The onboarding frame as the demo and try steps lay themselves out in it: a
// 720 x 600 box with the progress marks on top, the step in the middle and
// Back, a hint and the primary action below.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cx } from "../../components";

export interface StepProgress {
  index: number;
  count: number;
}

export function StepFrame({
  progress,
  onBack,
  hint,
  primary,
  children,
}: {
  progress?: StepProgress;
  onBack?: () => void;
  hint?: ReactNode;
  primary?: ReactNode;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div data-onboarding="" className="fixed inset-0 flex items-center justify-center bg-background text-text">
      <div className="w-[720px] h-[600px] grid grid-rows-[48px_1fr_76px]">
        <div className="flex items-center px-6">
          {progress && (
            <div role="img" aria-label={t("onboarding.shell.progress", { step: progress.index + 1, count: progress.count })} className="flex gap-1.5">
              {Array.from({ length: progress.count }, (_, i) => (
                <span
                  key={i}
                  className={cx(
                    "h-1 rounded-full transition-all duration-300",
                    i === progress.index ? "w-7 bg-background-ui" : i < progress.index ? "w-3.5 bg-ink-3" : "w-3.5 bg-line",
                  )}
                />
              ))}
            </div>
          )}
        </div>
        <div className="min-h-0 overflow-hidden">{children}</div>
        <div className="flex items-center gap-4 px-6">
          {onBack && (
            <button type="button" className="text-sm font-medium text-ink-2 hover:text-text" onClick={onBack}>
              {t("onboarding.shell.back")}
            </button>
          )}
          <div className="ms-auto text-sm text-ink-3 text-end">{hint}</div>
          {primary}
        </div>
      </div>
    </div>
  );
}

// The footer's word on History's background transcriptions; a click opens History.
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { useMainStores } from "../stores";

export function JobsStatus({ onShowHistory }: { onShowHistory: () => void }) {
  const { t } = useTranslation();
  const jobs = useStore(useMainStores().jobs, (s) => s.jobs);
  const statuses = Object.values(jobs);
  if (statuses.length === 0) return null;
  const running = statuses.find((s) => s.state === "running");
  const text = running
    ? running.percent > 0
      ? t("settings.history.transcribingPercent", { percent: Math.round(running.percent) })
      : t("settings.history.transcribing")
    : t("settings.history.waiting");
  return (
    <button type="button" data-jobs-status="" className="text-xs hover:underline" onClick={onShowHistory}>
      {text}
    </button>
  );
}

// Interim: the section's heading until its own page lands.
import { createElement } from "react";
import { useTranslation } from "react-i18next";

export function PostProcessingSettings() {
  const { t } = useTranslation();
  return createElement("h1", { className: "text-xs font-medium uppercase text-mid-gray" }, t("sidebar.postProcessing"));
}

// Interim: the section's heading until its own page lands.
import { createElement } from "react";
import { useTranslation } from "react-i18next";

export function ModelsPage(_props: { onChangeLanguages?: () => void }) {
  const { t } = useTranslation();
  return createElement("h1", { className: "text-xs font-medium uppercase text-mid-gray" }, t("sidebar.models"));
}

// Names and descriptions of models in the interface language: the locale's
// own text for a known model, else what the model calls itself.
import type { TFunction } from "i18next";
import type { ModelInfo } from "../../bindings";

type Named = Pick<ModelInfo, "id" | "name" | "description"> & { is_custom?: boolean };

function localised(t: TFunction, key: string): string | undefined {
  const text = t(key, { defaultValue: "" });
  return typeof text === "string" && text !== "" && text !== key ? text : undefined;
}

export function modelDisplayName(t: TFunction, model: Named): string {
  return localised(t, `onboarding.models.${model.id}.name`) ?? model.name;
}

export function modelDisplayDescription(t: TFunction, model: Named): string {
  if (model.is_custom) return t("onboarding.customModelDescription");
  return localised(t, `onboarding.models.${model.id}.description`) ?? model.description;
}

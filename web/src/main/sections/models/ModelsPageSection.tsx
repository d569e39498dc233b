// The models page for the person's dictation languages: the setting when it
// lists any, else the languages the system suggests.
import { useMemo } from "react";
import { useLanguageModelChoices } from "../../onboarding";
import { defaultDictationLanguages } from "../../pickers";
import { useSettings } from "../../stores";
import { ModelsPageView } from "./ModelsPage";

export function ModelsPage({ onChangeLanguages }: { onChangeLanguages: () => void }) {
  const { settings } = useSettings();
  const spoken = settings?.spoken_languages;
  const key = spoken?.join(",") ?? "";
  const languages = useMemo(
    () => (spoken && spoken.length > 0 ? [...spoken] : defaultDictationLanguages()),
    // The list's content, not its identity, decides.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [key],
  );
  const choices = useLanguageModelChoices(languages);
  return <ModelsPageView choices={choices} onChangeLanguages={onChangeLanguages} />;
}

// The custom words row: a small field that cleans what is typed, refuses
// empty, too long and repeated words, and the list of words as removable
// buttons under the row.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, SettingContainer, TextInput } from "../../components";
import { useMainStores, useSettings } from "../../stores";
import { cleanCustomWord, isAddableWord } from "./values";

export function CustomWords() {
  const { t } = useTranslation();
  const { notify } = useMainStores();
  const { settings, isUpdating, updateSetting } = useSettings();
  const [text, setText] = useState("");
  const words = Array.isArray(settings?.custom_words) ? (settings.custom_words as string[]) : [];
  const busy = isUpdating("custom_words");
  const cleaned = cleanCustomWord(text);
  const canAdd = isAddableWord(cleaned) && !busy;

  const add = () => {
    if (!canAdd) return;
    if (words.includes(cleaned)) {
      notify({ title: t("settings.advanced.customWords.duplicate", { word: cleaned }), level: "error" });
      return;
    }
    void updateSetting("custom_words", [...words, cleaned]);
    setText("");
  };

  return (
    <div>
      <SettingContainer
        title={t("settings.advanced.customWords.title")}
        description={t("settings.advanced.customWords.description")}
        grouped
      >
        <div className="flex items-center gap-2">
          <TextInput
            variant="compact"
            className="max-w-[10rem]"
            value={text}
            placeholder={t("settings.advanced.customWords.placeholder")}
            aria-label={t("settings.advanced.customWords.placeholder")}
            disabled={busy}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
              e.preventDefault();
              add();
            }}
          />
          <Button size="sm" variant="primary" disabled={!canAdd} onClick={add}>
            {t("settings.advanced.customWords.add")}
          </Button>
        </div>
      </SettingContainer>
      {words.length > 0 && (
        <div className="px-4 pb-3 pt-1 flex flex-wrap gap-1.5" data-custom-words="">
          {words.map((word) => (
            <Button
              key={word}
              size="sm"
              variant="secondary"
              disabled={busy}
              aria-label={t("settings.advanced.customWords.remove", { word })}
              className="inline-flex items-center gap-1"
              onClick={() => void updateSetting("custom_words", words.filter((w) => w !== word))}
            >
              <span>{word}</span>
              <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
                <path d="M2 2 L8 8 M8 2 L2 8" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
              </svg>
            </Button>
          ))}
        </div>
      )}
    </div>
  );
}

// The state of a multi-select language picker: the chosen codes, the query
// and what it finds, and the keys of its search field.
import { useMemo, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { isComposing } from "./keys";
import { dictationLanguages, languageName, searchLanguages, type DictationLanguage } from "./languages";

export interface LanguagePicker {
  languages: string[];
  query: string;
  setQuery: (query: string) => void;
  inputRef: RefObject<HTMLInputElement | null>;
  matches: DictationLanguage[];
  available: DictationLanguage[];
  removable: boolean;
  toggle: (code: string) => void;
  /** Whether it handled the key. */
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => boolean;
  nameOf: (code: string) => string;
}

export interface LanguagePickerOptions {
  languages: string[];
  onChange: (languages: string[]) => void;
  /** The last chosen language cannot be removed. */
  keepOne?: boolean;
  /** Listed first while no query is typed. */
  suggestion?: string | null;
}

export function useLanguagePicker({ languages, onChange, keepOne = false, suggestion = null }: LanguagePickerOptions): LanguagePicker {
  const { i18n } = useTranslation();
  const interfaceLanguage = i18n.language || "en";
  const [query, setQuery] = useState("");
  const inputRef = useRef<HTMLInputElement | null>(null);

  const matches = useMemo(() => {
    const found = searchLanguages(query, interfaceLanguage, dictationLanguages());
    if (suggestion && query.trim() === "") {
      const at = found.findIndex((entry) => entry.code === suggestion);
      if (at > 0) found.unshift(...found.splice(at, 1));
    }
    return found;
  }, [query, interfaceLanguage, suggestion]);
  const available = useMemo(() => matches.filter((entry) => !languages.includes(entry.code)), [matches, languages]);
  const removable = !keepOne || languages.length > 1;

  const toggle = (code: string) => {
    const next = languages.includes(code) ? languages.filter((c) => c !== code) : [...languages, code];
    if (next.length === 0 && keepOne) return;
    onChange(next);
    setQuery("");
    inputRef.current?.focus({ preventScroll: true });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>): boolean => {
    if (isComposing(event)) return false;
    if (event.key === "Enter" && query.trim() !== "") {
      event.preventDefault();
      if (available.length > 0) toggle(available[0].code);
      return true;
    }
    if (event.key === "Backspace" && query === "" && removable && languages.length > 0) {
      event.preventDefault();
      toggle(languages[languages.length - 1]);
      return true;
    }
    if (event.key === "Escape" && query !== "") {
      setQuery("");
      return true;
    }
    return false;
  };

  return {
    languages,
    query,
    setQuery,
    inputRef,
    matches,
    available,
    removable,
    toggle,
    onKeyDown,
    nameOf: (code) => languageName(code, interfaceLanguage),
  };
}

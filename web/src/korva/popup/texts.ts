// The popup's own texts, in English and French; every other interface
// language reads English. The page carries them itself: it loads neither the
// interface tables' product texts nor the cross-language library.

const ENGLISH = {
  translating: "Translating…",
  copy: "Copy",
  copied: "Copied",
  copyFailed: "Copy failed",
  close: "Close (Esc)",
  errorTitle: "Translation failed",
  voiceErrorTitle: "Voice message not transcribed",
  unwrittenTitle: "Voice message not written",
  detecting: "Detecting…",
  languages: "Languages",
  checkTitle: "What your message says",
  checking: "Translating it back…",
  checkHint: "Esc or keep typing to close · nothing is sent",
  fromContact_one: "Last message from {{contact}}",
  fromContact_other: "{{count}} latest messages from {{contact}}",
  fromScreen_one: "Last message on screen",
  fromScreen_other: "{{count}} latest messages on screen",
};

export type PopupTextKey = keyof typeof ENGLISH;

const FRENCH: Record<PopupTextKey, string> = {
  translating: "Traduction…",
  copy: "Copier",
  copied: "Copié",
  copyFailed: "Échec de la copie",
  close: "Fermer (Échap)",
  errorTitle: "Traduction impossible",
  voiceErrorTitle: "Message vocal non transcrit",
  unwrittenTitle: "Message vocal non écrit",
  detecting: "Détection…",
  languages: "Langues",
  checkTitle: "Ce que ton message dit",
  checking: "Retraduction…",
  checkHint: "Échap ou continue d'écrire pour fermer · rien n'est envoyé",
  fromContact_one: "Dernier message de {{contact}}",
  fromContact_other: "{{count}} derniers messages de {{contact}}",
  fromScreen_one: "Dernier message à l'écran",
  fromScreen_other: "{{count}} derniers messages à l'écran",
};

export const POPUP_NAMESPACE = "korvaPopup";

function tableFor(language: string): Record<PopupTextKey, string> {
  return language.toLowerCase().split(/[-_]/)[0] === "fr" ? FRENCH : ENGLISH;
}

/** A text of the popup in the interface language, its placeholders filled
 *  (as text: nothing here is ever read as markup). */
export function popupText(language: string, key: PopupTextKey, values: Record<string, string | number> = {}): string {
  return tableFor(language)[key].replace(/\{\{(\w+)\}\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}

/** The line that says where a read's messages came from, or null. */
export function originLine(
  language: string,
  state: { kind: string; message_count: number; contact: string | null },
): string | null {
  if (state.kind === "check" || !(state.message_count > 0)) return null;
  let form: "one" | "other";
  try {
    form = new Intl.PluralRules(language || "en").select(state.message_count) === "one" ? "one" : "other";
  } catch {
    form = state.message_count === 1 ? "one" : "other";
  }
  const count = state.message_count;
  return state.contact
    ? popupText(language, `fromContact_${form}`, { count, contact: state.contact })
    : popupText(language, `fromScreen_${form}`, { count });
}

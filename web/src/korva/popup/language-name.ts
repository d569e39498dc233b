// The name of a language for the popup's pills: the browser engine's name in
// the interface language (English as the second choice), its first letter
// upper-cased by that language's rules; the code in capitals when the engine
// has no real name for it.

export function languageDisplayName(code: string, interfaceLanguage: string | null | undefined): string {
  const ui = interfaceLanguage || "en";
  try {
    const name = new Intl.DisplayNames([ui, "en"], { type: "language", fallback: "none" }).of(code);
    if (name && name.toLowerCase() !== code.toLowerCase()) {
      const [first = "", ...rest] = [...name];
      return first.toLocaleUpperCase(ui) + rest.join("");
    }
  } catch {
    // An ill-formed code or locale: the capitals below.
  }
  return code.toUpperCase();
}

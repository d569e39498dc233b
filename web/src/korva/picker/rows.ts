// The picker's list: the conversation's recent languages first, then every
// language; while searching, only the matches.

export type PickerContext = {
  app: string;
  title: string;
  intent: "write" | "correct";
  current: string | null;
  recent: string[];
  user_language: string;
};

export type LanguageEntry = { code: string; name: string; native: string };
export type PickerRow = { entry: LanguageEntry; section: "recent" | "all" };

export const MAX_RECENT = 6;

/**
 * `entries` is the sorted list of every language (the translation languages
 * plus the context's own codes). With a query the rows are the matches;
 * without one, the current language and the recent ones (each once, never
 * the user's own language, at most six) and then the rest.
 */
export function buildRows(
  entries: readonly LanguageEntry[],
  context: PickerContext,
  query: string,
  matches: (entry: LanguageEntry, query: string) => boolean,
): PickerRow[] {
  if (query.trim() !== "") {
    return entries.filter((e) => matches(e, query)).map((entry) => ({ entry, section: "all" as const }));
  }
  const byCode = new Map(entries.map((e) => [e.code, e]));
  const recentCodes: string[] = [];
  for (const code of [...(context.current ? [context.current] : []), ...context.recent]) {
    if (recentCodes.includes(code)) continue;
    recentCodes.push(code);
  }
  const recent = recentCodes
    .filter((code) => code !== context.user_language)
    .map((code) => byCode.get(code))
    .filter((e): e is LanguageEntry => e !== undefined)
    .slice(0, MAX_RECENT);
  const taken = new Set(recent.map((e) => e.code));
  return [
    ...recent.map((entry) => ({ entry, section: "recent" as const })),
    ...entries.filter((e) => !taken.has(e.code)).map((entry) => ({ entry, section: "all" as const })),
  ];
}

/** A payload that is a usable context, else null. */
export function pickerContextFrom(value: unknown): PickerContext | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.user_language !== "string") return null;
  return {
    app: typeof v.app === "string" ? v.app : "",
    title: typeof v.title === "string" ? v.title : "",
    intent: v.intent === "correct" ? "correct" : "write",
    current: typeof v.current === "string" && v.current !== "" ? v.current : null,
    recent: Array.isArray(v.recent) ? v.recent.filter((c): c is string => typeof c === "string" && c !== "") : [],
    user_language: v.user_language,
  };
}

// What lands in the demo's drawn app: a sentence in one of the person's own
// languages (the first language for the hold run, the second for the tap run),
// or the English line of the mode when no sample exists for the language.
import type { ChineseScript } from "./progress";

export type DemoMode = "hold" | "tap";

/** Two sentences each: moving tomorrow's design review to three o'clock for more time on the mock-ups. */
const SAMPLES: Record<string, string> = {
  es: "¿Podemos mover la revisión de diseño de mañana a las tres? Me gustaría tener un poco más de tiempo para terminar los bocetos.",
  fr: "Est-ce qu'on peut décaler la revue de design de demain à quinze heures ? J'aimerais un peu plus de temps pour finir les maquettes.",
  de: "Können wir das Design-Review morgen auf drei Uhr verschieben? Ich hätte gern etwas mehr Zeit für die Entwürfe.",
  ja: "明日のデザインレビューを3時に変更できますか？モックアップを仕上げる時間がもう少し欲しいです。",
  ko: "내일 디자인 리뷰를 3시로 옮길 수 있을까요? 목업을 마무리할 시간이 조금 더 필요해요.",
  "zh-Hans": "明天的设计评审能改到三点吗？我想多留点时间把样稿做完。",
  "zh-Hant": "明天的設計評審能改到三點嗎？我想多留點時間把樣稿做完。",
  "zh-HK": "聽日嘅設計評審可唔可以改到三點？我想多啲時間整完啲樣稿。",
  pt: "Podemos passar a revisão de design de amanhã para as três? Queria um pouco mais de tempo para terminar os protótipos.",
  ru: "Можно перенести завтрашнее обсуждение дизайна на три часа? Хочу успеть доделать макеты.",
  it: "Possiamo spostare la revisione del design di domani alle tre? Vorrei un po' più di tempo per finire i mockup.",
};

const ENGLISH: Record<DemoMode, string> = {
  hold: "Yes! Running ten minutes late, save me a seat.",
  tap: "Picnic in the park on Saturday, then dinner after. Can someone bring a blanket and a speaker?",
};

/** Splits after each sentence end, dropping the spaces that follow it. */
export function splitSentences(paragraph: string): string[] {
  return paragraph
    .split(/(?<=[?？。！!.])\s*/u)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

export function demoSample(mode: DemoMode, languages: string[], script: ChineseScript): { value: string; language: string } {
  const r = mode === "hold" ? 0 : 1;
  const chosen = languages.length > 0 ? languages : ["en"];
  const language = chosen[r % chosen.length];
  const key = language === "zh" || language === "yue" ? script : language;
  const paragraph = SAMPLES[key];
  if (!paragraph) return { value: ENGLISH[mode], language: "en" };
  const sentences = splitSentences(paragraph);
  return { value: sentences[r % sentences.length], language };
}

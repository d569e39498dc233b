// How a conversation's tone reads on the product home: the register's name
// and, for languages with a form of address, the word for it ("Casual (tu)",
// "Polite (です・ます)"), and the tone dropdown's options.
import type { Address, ConversationInfo, Register } from "../../../bindings";

export const AUTO_TONE = "__auto__";

type Words = { familiar: string; polite: string; honorific?: string };

/** Forms of address by primary language subtag; an empty honorific takes the polite word. */
export const FORMS_OF_ADDRESS: Readonly<Record<string, Words>> = {
  fr: { familiar: "tu", polite: "vous" },
  es: { familiar: "tú", polite: "usted" },
  de: { familiar: "du", polite: "Sie" },
  it: { familiar: "tu", polite: "Lei" },
  pt: { familiar: "você", polite: "o senhor" },
  ja: { familiar: "タメ口", polite: "です・ます", honorific: "敬語" },
  ko: { familiar: "반말", polite: "존댓말", honorific: "합쇼체" },
};

/** "pt-BR" → "pt", "zh_Hant" → "zh". */
export function primarySubtag(code: string): string {
  return code.toLowerCase().split(/[-_]/)[0];
}

export type ToneTexts = Record<Register, string>;

/** The register's name, with the form of address in brackets where the language has one and an address is given. */
export function toneLabel(texts: ToneTexts, register: Register, address: Address | null, language: string): string {
  const base = texts[register];
  const words = FORMS_OF_ADDRESS[primarySubtag(language)];
  if (!words || !address) return base;
  const word = address === "honorific" ? (words.honorific ?? words.polite) : words[address];
  return `${base} (${word})`;
}

/** The address each register the person can choose implies. */
const IMPLIED: Record<Register, Address | null> = { casual: "familiar", neutral: null, formal: "polite" };

export interface ToneOption {
  value: string;
  label: string;
}

export function toneOptions(
  conversation: Pick<ConversationInfo, "language" | "tone">,
  texts: ToneTexts & { auto: string; autoWith: (tone: string) => string },
): ToneOption[] {
  const tone = conversation.tone;
  const auto =
    tone && tone.source === "detected"
      ? texts.autoWith(toneLabel(texts, tone.register, tone.address, tone.language))
      : texts.auto;
  return [
    { value: AUTO_TONE, label: auto },
    ...(["casual", "neutral", "formal"] as const).map((register) => ({
      value: register,
      label: toneLabel(texts, register, IMPLIED[register], conversation.language),
    })),
  ];
}

/** The dropdown's value: the chosen register, else automatic. */
export function toneValue(conversation: Pick<ConversationInfo, "tone">): string {
  const tone = conversation.tone;
  return tone && tone.source === "chosen" ? tone.register : AUTO_TONE;
}

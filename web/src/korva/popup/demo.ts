// Demo mode: the popup plays scripted jobs to itself, streamed a few
// characters at a time, with a state of an older job slipped in that the job
// ordering must drop. It runs in a plain browser, or with ?demo in the
// address, so the card can be looked at without the core.
import type { PopupState } from "./state";

export const STALE_TEXT = "STALE JOB - SHOULD NEVER APPEAR";
const CHARS_PER_STEP = 3;
const STEP_MS = 35;
const FIRST_STEP_MS = 450;
const BETWEEN_SAMPLES_MS = 4500;

type Sample = {
  source_lang: string;
  target_lang: string;
  text: string;
  kind?: "read" | "check";
  message_count?: number;
  contact?: string;
  error?: string;
};

export const DEMO_SAMPLES: readonly Sample[] = [
  {
    source_lang: "fr",
    target_lang: "en",
    text: "No way, you finally beat the swamp boss? I tried all weekend and kept falling off the bridge 😅 Show me your loadout later!",
  },
  {
    source_lang: "ja",
    target_lang: "fr",
    text: "Merci beaucoup pour le cadeau, ça m'a vraiment fait plaisir. On se voit bientôt, またね！",
  },
  {
    source_lang: "es",
    target_lang: "fr",
    text: "ptdr t'as vu la vidéo que j'ai envoyée 😂\non se capte ce soir ou pas ?",
    message_count: 2,
    contact: "Inés",
  },
  { source_lang: "es", target_lang: "fr", text: "Ça te dit un café samedi matin ?", kind: "check" },
  {
    source_lang: "en",
    target_lang: "fr",
    text: "Salut, alors",
    error: "Pas de réponse du service de traduction. Vérifie ta connexion.",
  },
];

/** Plays the samples in order, over and over, until the returned stop is
 *  called. `deliver` takes each state as if the core had sent it; `shown`
 *  marks the popup as shown, as a show of the core does. */
export function playDemo(deliver: (state: PopupState) => void, shown: () => void): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let counter = 1;
  const later = (ms: number, then: () => void) => {
    timer = setTimeout(() => {
      timer = null;
      if (!stopped) then();
    }, ms);
  };

  const play = (index: number) => {
    const sample = DEMO_SAMPLES[index % DEMO_SAMPLES.length];
    const base: PopupState = {
      job: counter,
      source_lang: sample.source_lang,
      target_lang: sample.target_lang,
      text: "",
      done: false,
      error: null,
      kind: sample.kind ?? "read",
      message_count: sample.message_count ?? 0,
      contact: sample.contact ?? null,
    };
    deliver(base);
    shown();
    const chars = [...sample.text];
    const step = (taken: number) => {
      deliver({ ...base, text: chars.slice(0, taken).join("") });
      if (taken < chars.length) {
        later(STEP_MS, () => step(taken + CHARS_PER_STEP));
        return;
      }
      if (counter > 1) deliver({ ...base, job: counter - 1, text: STALE_TEXT });
      deliver({ ...base, text: sample.text, done: true, error: sample.error ?? null });
      counter += 1;
      later(BETWEEN_SAMPLES_MS, () => play(index + 1));
    };
    later(FIRST_STEP_MS, () => step(Math.min(CHARS_PER_STEP, chars.length)));
  };

  play(0);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

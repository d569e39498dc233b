// Moving between the model step's cards and its full list: each model's row
// carries view-transition names ("mf-" + its id) so the same model glides
// from one place to the other. Rows cut off by their scroll box lose their
// names (a half-hidden row would fly out of its box), and the first rows that
// appear come in one after another. Without the browser's view transitions,
// on Linux (the web view draws them poorly) and under reduced motion, the
// change is immediate.
import { flushSync } from "react-dom";
import { osPlatform } from "../../shell/services";

const ROW = "[data-vt-row]";
const STAGGERED_ROWS = 14;

/** "mf-" + the id lower-cased, with every run of other characters as "-". */
export function transitionBase(id: string): string {
  return "mf-" + id.toLowerCase().replace(/[^a-z0-9]+/g, "-");
}

type TransitionDocument = Document & {
  startViewTransition?: (update: () => void) => { finished: Promise<unknown> };
};

function scrollBoxOf(element: HTMLElement): HTMLElement | null {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

/** Clears the names of rows not wholly inside their scroll box; gives the names of the rows kept. */
function keepWholeRows(): Set<string> {
  const kept = new Set<string>();
  document.querySelectorAll<HTMLElement>(ROW).forEach((row) => {
    // A wrapper of display "contents" has no box of its own: measure its row.
    const measured = getComputedStyle(row).display === "contents" ? (row.firstElementChild as HTMLElement | null) : row;
    if (!measured) return;
    const box = scrollBoxOf(measured)?.getBoundingClientRect();
    const r = measured.getBoundingClientRect();
    const whole = !box || (r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5);
    const named = [row, ...row.querySelectorAll<HTMLElement>("*")].filter((e) => e.style.viewTransitionName);
    if (whole) kept.add(row.dataset.vtRow ?? "");
    else for (const e of named) e.style.viewTransitionName = "none";
  });
  return kept;
}

function staggerNewRows(before: Set<string>): HTMLStyleElement {
  const rules: string[] = [];
  let order = 0;
  document.querySelectorAll<HTMLElement>(ROW).forEach((row) => {
    const base = row.dataset.vtRow ?? "";
    if (before.has(base) || order >= STAGGERED_ROWS) return;
    const delay = 60 + 18 * order++;
    const names = [row, ...row.querySelectorAll<HTMLElement>("*")]
      .map((e) => e.style.viewTransitionName)
      .filter((n) => n && n !== "none");
    for (const name of names)
      rules.push(`::view-transition-group(${name}),::view-transition-new(${name}){animation-delay:${delay}ms}`);
  });
  const style = document.createElement("style");
  style.textContent = rules.join("\n");
  document.head.appendChild(style);
  return style;
}

export function runViewTransition(change: () => void): void {
  const doc = document as TransitionDocument;
  const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  if (typeof doc.startViewTransition !== "function" || osPlatform() === "linux" || reduced) {
    change();
    return;
  }
  const before = keepWholeRows();
  let style: HTMLStyleElement | null = null;
  const transition = doc.startViewTransition(() => {
    flushSync(change);
    keepWholeRows();
    style = staggerNewRows(before);
  });
  void transition.finished.finally(() => style?.remove());
}

// The move between the demo and the try step: where the browser has view
// transitions (not on Linux's web view, not under reduced motion), the laptop's
// screen grows into the try step's screen and back; elsewhere the step just
// changes. The sheet's "sf-" rules do the drawing; this sets the root's
// direction mark and the numbers that line the two screens up.
import { flushSync } from "react-dom";
import { prefersReducedMotion, type OsType } from "./os";

type StartViewTransition = (update: () => void) => { finished: Promise<void> };

function viewTransitions(os: OsType): StartViewTransition | null {
  const start = (document as unknown as { startViewTransition?: StartViewTransition }).startViewTransition;
  if (os === "linux" || prefersReducedMotion() || typeof start !== "function") return null;
  return start.bind(document);
}

const PROPS = ["--sf-ox", "--sf-oy", "--sf-x", "--sf-y", "--sf-s"];

/** Places the laptop's transform so that its screen lands on the try screen. */
function lineUp(root: HTMLElement, laptop: DOMRect, screen: DOMRect, target: DOMRect): void {
  const ox = screen.left + screen.width / 2 - laptop.left;
  const oy = screen.top + screen.height / 2 - laptop.top;
  const dx = target.left + target.width / 2 - (screen.left + screen.width / 2);
  const dy = target.top + target.height / 2 - (screen.top + screen.height / 2);
  root.style.setProperty("--sf-ox", `${ox}px`);
  root.style.setProperty("--sf-oy", `${oy}px`);
  root.style.setProperty("--sf-x", `${dx}px`);
  root.style.setProperty("--sf-y", `${dy}px`);
  root.style.setProperty("--sf-s", String(screen.width > 0 ? target.width / screen.width : 1));
}

const rectOf = (selector: string) => document.querySelector(selector)?.getBoundingClientRect() ?? null;

/**
 * Runs `change` (which switches the step) inside the screen transition:
 * "in" from the demo to the try step, "out" back.
 */
export function runScreenTransition(direction: "in" | "out", os: OsType, change: () => void): void {
  const start = viewTransitions(os);
  if (!start) {
    change();
    return;
  }
  const root = document.documentElement;
  root.setAttribute("data-sflow", direction);
  const before = { laptop: rectOf(".demo-laptop"), screen: rectOf(".demo-screen"), target: rectOf(".try-screen") };
  const transition = start(() => {
    flushSync(change);
    const laptop = before.laptop ?? rectOf(".demo-laptop");
    const screen = before.screen ?? rectOf(".demo-screen");
    const target = before.target ?? rectOf(".try-screen");
    if (laptop && screen && target) lineUp(root, laptop, screen, target);
  });
  void transition.finished.finally(() => {
    root.removeAttribute("data-sflow");
    for (const p of PROPS) root.style.removeProperty(p);
  });
}

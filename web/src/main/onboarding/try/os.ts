// Which desktop the steps draw and how keys are named: macOS draws a menu bar
// on top; Windows and Linux a task bar below ("win").
export type OsType = "windows" | "macos" | "linux";
export type DrawnOs = "win" | "mac";

export function drawnOs(os: OsType): DrawnOs {
  return os === "macos" ? "mac" : "win";
}

/** Reduced motion, read when asked (the steps read it once when shown). */
export function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// Interim: a binding's text as shown to the person, until the key naming lands.
/** "ctrl+shift+space" → "Ctrl + Shift + Space". */
export function shortcutDisplayText(binding: string): string {
  if (!binding) return "";
  return binding
    .split("+")
    .filter((k) => k !== "")
    .map((k) => k.charAt(0).toUpperCase() + k.slice(1))
    .join(" + ");
}

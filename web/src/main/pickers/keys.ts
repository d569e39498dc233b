// Keys and shortcut texts: naming a key from a keyboard event, showing a
// stored shortcut ("ctrl+shift_left+f5") as text or as keycap labels.
// Keys are named from the physical key (`KeyboardEvent.code`) so a shortcut
// means the same keys whatever the keyboard layout.

/** The names a shortcut text uses for modifier keys. */
export const MODIFIER_NAMES: ReadonlySet<string> = new Set([
  "ctrl",
  "control",
  "shift",
  "alt",
  "option",
  "meta",
  "command",
  "cmd",
  "super",
  "win",
  "windows",
  "fn",
]);

/** The operating system as the pages name it ("windows", "macos", "linux", ...). */
export type OsType = string;

const CODE_NAMES: Record<string, string> = {
  ShiftLeft: "shift",
  ShiftRight: "shift",
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  CapsLock: "capslock",
  Tab: "tab",
  Enter: "enter",
  Space: "space",
  Backspace: "backspace",
  Delete: "delete",
  Escape: "esc",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Home: "home",
  End: "end",
  PageUp: "pageup",
  PageDown: "pagedown",
  Insert: "insert",
  PrintScreen: "printscreen",
  ScrollLock: "scrolllock",
  Pause: "pause",
  ContextMenu: "menu",
  NumpadMultiply: "numpad *",
  NumpadAdd: "numpad +",
  NumpadSubtract: "numpad -",
  NumpadDecimal: "numpad .",
  NumpadDivide: "numpad /",
  NumLock: "numlock",
  Semicolon: ";",
  Equal: "=",
  Comma: ",",
  Minus: "-",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  BracketLeft: "[",
  Backslash: "\\",
  BracketRight: "]",
  Quote: "'",
};

const KEY_NAMES: Record<string, string> = {
  Control: "ctrl",
  Alt: "alt",
  Shift: "shift",
  CapsLock: "capslock",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Escape: "esc",
  " ": "space",
};

function nameFromCode(code: string, os: OsType): string {
  let m: RegExpMatchArray | null;
  if (/^F\d+$/.test(code)) return code.toLowerCase();
  if ((m = code.match(/^Key([A-Z])$/))) return m[1].toLowerCase();
  if ((m = code.match(/^Digit(\d)$/))) return m[1];
  if ((m = code.match(/^Numpad(\d)$/))) return "numpad " + m[1];
  if (code === "AltLeft" || code === "AltRight") return os === "macos" ? "option" : "alt";
  if (/^(Meta|OS)(Left|Right)$/.test(code)) return os === "macos" ? "command" : "super";
  return CODE_NAMES[code] ?? code.toLowerCase();
}

function nameFromKey(key: string, os: OsType): string {
  if ((key === "Meta" || key === "OS") && os === "windows") return "win";
  return KEY_NAMES[key] ?? key.toLowerCase();
}

type KeyEventLike = Pick<KeyboardEvent, "code" | "key" | "keyCode">;

/** The shortcut-text name of the key of a keyboard event. */
export function keyNameFromEvent(event: KeyEventLike, os: OsType): string {
  const name = event.code
    ? nameFromCode(event.code, os)
    : event.key
      ? nameFromKey(event.key, os)
      : "unknown-" + (event.keyCode || 0);
  const words = name.split(" ");
  if (words.length === 2 && (words[0] === "left" || words[0] === "right")) return words[1];
  return name;
}

const DISPLAY_NAMES: Record<string, string> = {
  capslock: "Caps Lock",
  numlock: "Num Lock",
  pageup: "Page Up",
  pagedown: "Page Down",
  printscreen: "Print Screen",
  scrolllock: "Scroll Lock",
};

/** How one key name reads on screen ("f5" "F5", "pageup" "Page Up", "numpad 5" "Numpad 5"). */
export function keyDisplayName(name: string): string {
  if (name === "fn") return name;
  if (/^f\d+$/.test(name) || [...name].length === 1) return name.toUpperCase();
  return DISPLAY_NAMES[name] ?? name.replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

function sided(part: string): { key: string; side: "Left" | "Right" | null } {
  if (part.endsWith("_left")) return { key: part.slice(0, -"_left".length), side: "Left" };
  if (part.endsWith("_right")) return { key: part.slice(0, -"_right".length), side: "Right" };
  return { key: part, side: null };
}

/** A shortcut text as it reads on screen: ctrl+shift_left+f5 → "Ctrl + Left Shift + F5"; empty → "". */
export function shortcutDisplayText(text: string): string {
  if (text.trim() === "") return "";
  return text
    .split("+")
    .map((raw) => {
      const { key, side } = sided(raw.trim());
      return side ? side + " " + keyDisplayName(key) : keyDisplayName(key);
    })
    .join(" + ");
}

const WINDOWS_CAPS: Record<string, string> = {
  alt: "Alt",
  option: "Alt",
  ctrl: "Ctrl",
  control: "Ctrl",
  shift: "Shift",
  meta: "⊞",
  super: "⊞",
  command: "⊞",
};

/** One label per key of a shortcut text, without sides; Windows shows its own modifier names. */
export function keycapLabels(text: string, os: OsType): string[] {
  return text
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => {
      const { key } = sided(part);
      return (os === "windows" ? WINDOWS_CAPS[key] : undefined) ?? keyDisplayName(key);
    });
}

/** The keycaps read aloud: their labels joined with " + ". */
export function spokenShortcut(text: string, os: OsType): string {
  return keycapLabels(text, os).join(" + ");
}

/** At least one part, and every part a modifier (a side suffix does not make it a key). */
export function isModifiersOnly(parts: readonly string[]): boolean {
  return parts.length > 0 && parts.every((part) => MODIFIER_NAMES.has(sided(part.trim().toLowerCase()).key));
}

type MaybeComposing = { isComposing?: boolean; keyCode?: number; nativeEvent?: { isComposing?: boolean; keyCode?: number } };

/** Whether a key event belongs to an input-method composition; key handlers of pickers and lists ignore those. */
export function isComposing(event: MaybeComposing): boolean {
  const native = event.nativeEvent ?? event;
  return Boolean(event.isComposing || native.isComposing) || event.keyCode === 229 || native.keyCode === 229;
}

/** The text key of the capture prompt: a key still missing after modifiers, else the plain ask. */
export function capturePromptKey(partial: string): "onboarding.demo.addKey" | "onboarding.demo.pressKeys" {
  const parts = partial.split("+").filter((part) => part.trim() !== "");
  return isModifiersOnly(parts) ? "onboarding.demo.addKey" : "onboarding.demo.pressKeys";
}

/**
 * Key handlers for a button that starts a capture: Space must not press the
 * button again while the new shortcut is being typed.
 */
export const spaceGuard = {
  onKeyDown(event: { key: string; code?: string; preventDefault(): void }) {
    if (event.key === " " || event.code === "Space") event.preventDefault();
  },
  onKeyUp(event: { key: string; code?: string; preventDefault(): void }) {
    if (event.key === " " || event.code === "Space") event.preventDefault();
  },
};

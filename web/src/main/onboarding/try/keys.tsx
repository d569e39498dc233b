// The shortcut as keycaps and the in-page capture of a new one, as the demo
// and try steps use them. In the onboarding preview the capture is inert: the
// keys pressed show, and nothing is stored or suspended.
import { useCallback, useEffect, useRef, useState } from "react";
import { cx } from "../../components";
import type { OsType } from "./os";

const MODIFIERS = new Set(["ctrl", "control", "shift", "alt", "option", "meta", "command", "cmd", "super", "win", "windows", "fn"]);

const WORDS: Record<string, string> = {
  capslock: "Caps Lock",
  numlock: "Num Lock",
  pageup: "Page Up",
  pagedown: "Page Down",
  printscreen: "Print Screen",
  scrolllock: "Scroll Lock",
};

function keyDisplayName(key: string): string {
  if (key === "fn") return key;
  if (/^f\d{1,2}$/.test(key) || key.length === 1) return key.toUpperCase();
  if (WORDS[key]) return WORDS[key];
  return key.replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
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
const MAC_CAPS: Record<string, string> = { command: "⌘", cmd: "⌘", meta: "⌘", super: "⌘", option: "⌥", alt: "⌥", ctrl: "⌃", control: "⌃", shift: "⇧" };

export function keycapLabels(binding: string, os: OsType): string[] {
  const names = os === "macos" ? MAC_CAPS : WINDOWS_CAPS;
  return binding
    .split("+")
    .map((part) => part.trim().toLowerCase().replace(/_(left|right)$/, ""))
    .filter((part) => part !== "")
    .map((part) => names[part] ?? keyDisplayName(part));
}

export function spokenShortcut(binding: string, os: OsType): string {
  return keycapLabels(binding, os).join(" + ");
}

export function isModifiersOnly(parts: string[]): boolean {
  return parts.length > 0 && parts.every((p) => MODIFIERS.has(p.toLowerCase()));
}

const CODES: Record<string, string> = {
  ShiftLeft: "shift",
  ShiftRight: "shift",
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  AltLeft: "alt",
  AltRight: "alt",
  MetaLeft: "super",
  MetaRight: "super",
  OSLeft: "super",
  OSRight: "super",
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
};

/** A key's name in a shortcut, from the physical key where the event has one. */
export function keyNameFromEvent(e: KeyboardEvent, os: OsType): string {
  const code = e.code;
  if (code) {
    if (/^F\d+$/.test(code)) return code.toLowerCase();
    if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
    if (/^Digit\d$/.test(code)) return code.slice(5);
    if (/^Numpad\d$/.test(code)) return "numpad " + code.slice(6);
    if (os === "macos" && code.startsWith("Alt")) return "option";
    if (os === "macos" && (code.startsWith("Meta") || code.startsWith("OS"))) return "command";
    return CODES[code] ?? code.toLowerCase();
  }
  if (e.key) return e.key === " " ? "space" : e.key === "Control" ? "ctrl" : e.key === "Escape" ? "esc" : e.key.toLowerCase();
  return "unknown-" + (e.keyCode || 0);
}

export type KeycapSize = "sm" | "screen" | "line";

export function Keycaps({
  binding,
  osType,
  size = "sm",
  pressed = false,
  partial = false,
  lift = false,
  className,
}: {
  binding: string;
  osType: OsType;
  size?: KeycapSize;
  pressed?: boolean;
  partial?: boolean;
  lift?: boolean;
  className?: string;
}) {
  const labels = keycapLabels(binding, osType);
  return (
    <span
      role="img"
      aria-label={labels.join(" + ")}
      className={cx("try-keycaps", className)}
      data-size={size}
      data-pressed={pressed || undefined}
      data-partial={partial || undefined}
      data-lift={lift || undefined}
    >
      {labels.map((label, i) => (
        <kbd key={i} aria-hidden="true">
          {label}
        </kbd>
      ))}
    </span>
  );
}

export function KeySlot({ size = "sm", text }: { size?: "sm" | "line"; text?: string }) {
  return (
    <span className="try-key-slot" data-size={size} role={text ? "status" : undefined}>
      {text}
    </span>
  );
}

export function CaptureKeys({ partial, osType, size = "sm", slotLabel }: { partial: string; osType: OsType; size?: "sm" | "line"; slotLabel?: string }) {
  return partial ? <Keycaps binding={partial} osType={osType} size={size} partial /> : <KeySlot size={size} text={slotLabel} />;
}

/** The capture prompt's text key for the keys held so far. */
export function capturePromptKey(partial: string): string {
  return isModifiersOnly(partial.split("+").filter(Boolean)) ? "onboarding.demo.addKey" : "onboarding.demo.pressKeys";
}

export interface ShortcutCapture {
  capturing: boolean;
  partial: string;
  start: () => Promise<boolean>;
  cancel: () => void;
}

/**
 * In-page capture of a shortcut: keys are collected while held and the
 * combination, modifiers first, is committed when the last key comes up.
 * `commit` stores it (left out when inert); the capture then finishes.
 */
export function useShortcutCapture(
  os: OsType,
  options: { onDone?: () => void; commit?: (shortcut: string) => Promise<void> | void; escapeCancels?: boolean },
): ShortcutCapture {
  const [capturing, setCapturing] = useState(false);
  const [partial, setPartial] = useState("");
  const latest = useRef(options);
  latest.current = options;
  const held = useRef(new Set<string>());
  const sequence = useRef<string[]>([]);

  const finish = useCallback(() => {
    held.current.clear();
    sequence.current = [];
    setCapturing(false);
    setPartial("");
    latest.current.onDone?.();
  }, []);

  useEffect(() => {
    if (!capturing) return;
    const down = (e: KeyboardEvent) => {
      if (e.isComposing || e.keyCode === 229) return;
      if (e.key === "Escape" && latest.current.escapeCancels) {
        e.preventDefault();
        e.stopPropagation();
        finish();
        return;
      }
      e.preventDefault();
      const name = keyNameFromEvent(e, os);
      held.current.add(name);
      if (!sequence.current.includes(name)) {
        sequence.current = [...sequence.current, name];
        setPartial(sequence.current.join("+"));
      }
    };
    const up = (e: KeyboardEvent) => {
      if (e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      held.current.delete(keyNameFromEvent(e, os));
      if (held.current.size > 0 || sequence.current.length === 0) return;
      const keys = sequence.current;
      const shortcut = [...keys.filter((k) => MODIFIERS.has(k)), ...keys.filter((k) => !MODIFIERS.has(k))].join("+");
      void Promise.resolve(latest.current.commit?.(shortcut))
        .catch((error) => console.error("Failed to change binding:", error))
        .finally(finish);
      sequence.current = [];
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
    };
  }, [capturing, os, finish]);

  return {
    capturing,
    partial,
    start: async () => {
      if (capturing) return false;
      held.current.clear();
      sequence.current = [];
      setPartial("");
      setCapturing(true);
      return true;
    },
    cancel: () => {
      if (capturing) finish();
    },
  };
}

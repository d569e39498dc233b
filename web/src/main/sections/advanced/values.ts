// The values behind the Advanced page's combined rows, kept apart from the
// views so their edges can be checked without a page: custom words, the
// history limit as typed, the one auto-submit choice over two keys, and the
// one acceleration choice over two keys.
import type { GpuDeviceOption } from "../../../bindings";

export const CUSTOM_WORD_MAX = 50;

/**
 * A custom word as it is stored: without <, >, double or single quotes (they
 * reach the clean-up's prompts and patterns), every run of white space one
 * blank, no blank at either end.
 */
export function cleanCustomWord(text: string): string {
  return text.replace(/[<>"']/g, "").replace(/\s+/g, " ").trim();
}

/** Whether a cleaned word may be added: not empty, at most 50 characters (code points). */
export function isAddableWord(cleaned: string): boolean {
  const length = [...cleaned].length;
  return length > 0 && length <= CUSTOM_WORD_MAX;
}

/**
 * The history limit a typed text stands for: a whole number of at least 0
 * written in digits alone, else null (nothing is sent for it).
 */
export function parseHistoryLimit(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isSafeInteger(value) ? value : null;
}

export const AUTO_SUBMIT_OFF = "off";

/** The auto-submit dropdown's value: "off", else the stored key ("enter" when absent). */
export function autoSubmitValue(enabled: unknown, key: unknown): string {
  if (enabled !== true) return AUTO_SUBMIT_OFF;
  return typeof key === "string" && key !== "" ? key : "enter";
}

/** The settings changes a choice in the auto-submit dropdown makes, in order. */
export function autoSubmitChanges(choice: string, enabled: unknown): [key: string, value: unknown][] {
  if (choice === AUTO_SUBMIT_OFF) return [["auto_submit", false]];
  const changes: [string, unknown][] = [["auto_submit_key", choice]];
  if (enabled !== true) changes.push(["auto_submit", true]);
  return changes;
}

/** The acceleration dropdown's value over `transcribe_accelerator` and `transcribe_gpu_device`. */
export function accelerationValue(accelerator: unknown, device: unknown): string {
  if (accelerator === "cpu") return "cpu";
  if (accelerator === "gpu" && typeof device === "string" && device !== "") return "gpu:" + device;
  return "auto";
}

/** A dropdown value split back into the two keys. */
export function splitAccelerationValue(value: string): { accelerator: "auto" | "cpu" | "gpu"; device: string | null } {
  if (value === "cpu") return { accelerator: "cpu", device: null };
  if (value.startsWith("gpu:") && value.length > 4) return { accelerator: "gpu", device: value.slice(4) };
  return { accelerator: "auto", device: null };
}

/** "Name (8.0 GB)" from 1024 MB up, else "Name (512 MB)". */
export function gpuLabel(device: GpuDeviceOption): string {
  const mb = device.total_vram_mb;
  const memory = mb >= 1024 ? (mb / 1024).toFixed(1) + " GB" : mb + " MB";
  return `${device.name} (${memory})`;
}

export interface ValueOption {
  value: string;
  label: string;
}

/** The acceleration options for what the core offers, in the page's order: Auto, each GPU, CPU. */
export function accelerationOptions(offered: { transcribe: string[]; gpu_devices: GpuDeviceOption[] } | null, autoLabel: string): ValueOption[] {
  if (!offered) return [];
  const options: ValueOption[] = [];
  if (offered.transcribe.includes("auto")) options.push({ value: "auto", label: autoLabel });
  if (offered.transcribe.includes("gpu"))
    for (const device of offered.gpu_devices) options.push({ value: "gpu:" + device.id, label: gpuLabel(device) });
  if (offered.transcribe.includes("cpu")) options.push({ value: "cpu", label: "CPU" });
  return options;
}

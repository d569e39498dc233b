// The shell's services as the pages use them: OS information, the
// application's version, dialogs, the opener, the process, local files as
// addresses, and the window's focus. Each is one call of the host contract
// (src/webui/README.md); the core checks the services against the calling
// window's permission set, so a refused call rejects with its text.
import { findHost, invoke, listenWindow, type HostOs } from "./host";

/** The operating system's platform name ("linux", "windows", "macos"), or null outside the application. */
export function osPlatform(): string | null {
  return findHost()?.os.platform ?? null;
}

/** The operating system as the window layer reports it, or null outside the application. */
export function osInfo(): HostOs | null {
  return findHost()?.os ?? null;
}

/**
 * The operating system's locale as a language tag ("en-US"), or null when it
 * has none. Only the popup and the picker may ask; elsewhere this rejects.
 */
export function osLocale(): Promise<string | null> {
  return invoke<string | null>("plugin:os|locale");
}

/** The application's version ("0.11.1"). */
export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

// ---------------------------------------------------------------------------
// Dialogs.

export type DialogKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

function messageArgs(message: string, options: MessageOptions): Record<string, unknown> {
  const args: Record<string, unknown> = { message };
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  if (options.okLabel !== undefined) args.okButtonLabel = options.okLabel;
  if (options.cancelLabel !== undefined) args.cancelButtonLabel = options.cancelLabel;
  return args;
}

/** Shows a message with one button. */
export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke<null>("plugin:dialog|message", messageArgs(text, options));
}

/** Asks a yes/no question; true for yes. */
export function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|ask", messageArgs(text, options));
}

/** Asks for confirmation (OK/Cancel); true for OK. */
export function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|confirm", messageArgs(text, options));
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
  multiple?: boolean;
  directory?: boolean;
}

/** Asks for a file (or folder): null when cancelled, a path, or with `multiple` a list of paths. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

/** Asks where to save: null when cancelled, else the chosen path. */
export function saveDialog(options: Omit<OpenDialogOptions, "multiple" | "directory"> = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}

// ---------------------------------------------------------------------------
// Opener and process.

/** Opens a web or mail address with the desktop's program for it. */
export async function openUrl(url: string): Promise<void> {
  await invoke<null>("plugin:opener|open_url", { url });
}

/** Shows a file in the desktop's file manager (an absolute path). */
export async function revealItemInDir(path: string): Promise<void> {
  await invoke<null>("plugin:opener|reveal_item_in_dir", { path });
}

/** Ends the application with `code` once the call is answered. */
export async function exitProcess(code = 0): Promise<void> {
  await invoke<null>("plugin:process|exit", { code });
}

/** Starts the application anew. */
export async function relaunch(): Promise<void> {
  await invoke<null>("plugin:process|restart");
}

// ---------------------------------------------------------------------------
// Local files and focus.

/**
 * The address under which the asset protocol serves a local file (a recording):
 * the host's asset base followed by the percent-encoded absolute path.
 */
export function assetUrl(path: string): string {
  const base = findHost()?.assetBase ?? "asset://localhost/";
  return base + encodeURIComponent(path);
}

/**
 * A `blob:` address holding a local file (a recording) fetched from the asset
 * protocol. The web view's media player loads no custom scheme, so an audio
 * element plays this in place of the asset address. Rejects when the file is
 * refused or cannot be read. The caller revokes it (URL.revokeObjectURL).
 */
export async function assetBlobUrl(path: string): Promise<string> {
  const response = await fetch(assetUrl(path));
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
  return URL.createObjectURL(await response.blob());
}

/**
 * The first `bytes` bytes of a local file (a recording) from the asset
 * protocol, which reads no more of the file than that (at most 65536).
 * Rejects when the file is refused or cannot be read.
 */
export async function assetHead(path: string, bytes: number): Promise<ArrayBuffer> {
  const response = await fetch(assetUrl(path) + "?head=" + bytes);
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
  return response.arrayBuffer();
}

/**
 * Calls `handler` with true when this window gains the focus and false when it
 * loses it. Returns the function that stops it.
 */
export function onFocusChanged(handler: (focused: boolean) => void): () => void {
  const gained = () => handler(true);
  const lost = () => handler(false);
  window.addEventListener("focus", gained);
  window.addEventListener("blur", lost);
  return () => {
    window.removeEventListener("focus", gained);
    window.removeEventListener("blur", lost);
  };
}

// ---------------------------------------------------------------------------
// Files dragged onto the window from the desktop.

/** The event the window layer sends to a window's own page while files are dragged over it. */
export const DRAG_DROP_EVENT = "korva://drag-drop";

/**
 * One step of a drag over this window: "enter" and "drop" carry the dragged
 * files' absolute paths in the dragged order; "over" carries the position
 * only; "leave" nothing. Positions are in the page's CSS pixels.
 */
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

function isDragDropEvent(value: unknown): value is DragDropEvent {
  if (!value || typeof value !== "object") return false;
  const v = value as { type?: unknown; paths?: unknown };
  if (v.type === "leave" || v.type === "over") return true;
  return (v.type === "enter" || v.type === "drop") && Array.isArray(v.paths) && v.paths.every((p) => typeof p === "string");
}

/**
 * Calls `handler` with every drag step over this window's web view. Returns
 * the function that stops it. Without a host (a plain browser) nothing comes.
 */
export function onDragDropEvent(handler: (event: DragDropEvent) => void): () => void {
  if (!findHost()) return () => {};
  return listenWindow<unknown>(DRAG_DROP_EVENT, (e) => {
    if (isDragDropEvent(e.payload)) handler(e.payload);
  });
}

// The page side of the host contract (src/webui/README.md). Before any page
// script runs, the window layer defines `window.__KORVA_HOST__`: the window's
// label, the operating system, the asset base, the system's languages, a call
// channel (`invoke`) and an event channel (`listen`, one handler for every
// event sent to this window). Everything a page asks of the core goes through
// this one module, whatever carries it: WebKitGTK's message handler in the
// application, or the test fixtures in a browser.

/** The operating system as the window layer reports it. */
export interface HostOs {
  platform: string; // "linux", "windows", "macos"
  type: string; // "Linux"
  arch: string; // "x86_64"
}

/** What an event handler of the host object receives. */
export interface HostEvent {
  event: string;
  payload: unknown;
}

/** The injected host object. */
export interface KorvaHost {
  readonly label: string;
  readonly os: HostOs;
  readonly assetBase: string;
  readonly systemLanguages: unknown;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(handler: (event: HostEvent) => void): void;
  /**
   * Holds the window's next showing (its first, or the one under way) until
   * the returned function is called: the window shows the page only once it
   * has drawn after that. The latest hold counts.
   */
  holdShowing?(): () => void;
}

/** Thrown (as a rejection) when the page runs without a host around it. */
export class NoHostError extends Error {
  constructor() {
    super("korva: this page runs without its host (window.__KORVA_HOST__ is missing)");
    this.name = "NoHostError";
  }
}

declare global {
  interface Window {
    __KORVA_HOST__?: KorvaHost;
  }
}

/** The host object, or null outside the application (a plain browser). */
export function findHost(): KorvaHost | null {
  const host = typeof window === "undefined" ? undefined : window.__KORVA_HOST__;
  return host && typeof host.invoke === "function" ? host : null;
}

/** Whether the page runs inside the application's window layer. */
export function hasHost(): boolean {
  return findHost() !== null;
}

function requireHost(): KorvaHost {
  const host = findHost();
  if (!host) throw new NoHostError();
  return host;
}

/**
 * Calls a command of the core (a program command, or a shell service as
 * "plugin:<service>|<command>") with its arguments under their wire keys.
 * Resolves with the answer; rejects with the core's refusal as it came (a text
 * for the program's failures), or with an Error when the call itself could not
 * be made.
 */
export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const host = requireHost();
  return (await host.invoke(command, args ?? {})) as T;
}

/** The label of this page's window ("main", "recording_overlay", ...). */
export function currentLabel(): string {
  return requireHost().label;
}

// ---------------------------------------------------------------------------
// Events. The host object takes one handler; this module fans each event out
// to the page's listeners of its name. Every listener is also announced to the
// core (`plugin:event|listen`), which hands the window the events it asked for.

type Listener = { id: number; handler: (event: HostEvent) => void };

const listeners = new Map<string, Listener[]>();
let nextListener = 1;
let attachedTo: KorvaHost | null = null;

function dispatch(event: HostEvent): void {
  if (!event || typeof event.event !== "string") return;
  // A copy: a handler may remove itself or others while it runs.
  for (const listener of [...(listeners.get(event.event) ?? [])]) {
    try {
      listener.handler(event);
    } catch (error) {
      console.error(`Failed to handle the event ${event.event}:`, error);
    }
  }
}

// The host keeps the events that come before the page takes them and hands
// them over as soon as it does. Taking them a turn later lets every listener a
// page registers in one go (on its first render) hear them, not only the first.
function attach(host: KorvaHost): void {
  if (attachedTo === host) return;
  attachedTo = host;
  queueMicrotask(() => host.listen(dispatch));
}

function removeListener(event: string, id: number): boolean {
  const list = listeners.get(event);
  if (!list) return false;
  const at = list.findIndex((l) => l.id === id);
  if (at < 0) return false;
  list.splice(at, 1);
  if (list.length === 0) listeners.delete(event);
  return true;
}

/** Stops a listener. */
export type UnlistenFn = () => void;

/**
 * Listens to `event` as sent to this window (to every window, or to this
 * window's label). Resolves, once the core knows of the listener, to the
 * function that stops it.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (event: { event: string; payload: T }) => void,
): Promise<UnlistenFn> {
  const host = requireHost();
  attach(host);
  const id = nextListener++;
  const list = listeners.get(event) ?? [];
  list.push({ id, handler: handler as (event: HostEvent) => void });
  listeners.set(event, list);
  let coreId: unknown;
  try {
    coreId = await host.invoke("plugin:event|listen", { event });
  } catch (error) {
    removeListener(event, id);
    throw error;
  }
  return () => {
    if (!removeListener(event, id)) return;
    host.invoke("plugin:event|unlisten", { event, eventId: coreId }).catch((error) => {
      console.warn(`Failed to stop listening to ${event}:`, error);
    });
  };
}

/**
 * Listens to an event that the window layer hands to this window by itself
 * (its own drag and drop, for instance): nothing is announced to the core,
 * which never sends these. Returns the function that stops it.
 */
export function listenWindow<T = unknown>(
  event: string,
  handler: (event: { event: string; payload: T }) => void,
): UnlistenFn {
  const host = requireHost();
  attach(host);
  const id = nextListener++;
  const list = listeners.get(event) ?? [];
  list.push({ id, handler: handler as (event: HostEvent) => void });
  listeners.set(event, list);
  return () => void removeListener(event, id);
}

/** Like `listen`, but the listener removes itself before its handler's first call. */
export async function once<T = unknown>(
  event: string,
  handler: (event: { event: string; payload: T }) => void,
): Promise<UnlistenFn> {
  let stop: UnlistenFn | null = null;
  let fired = false;
  const unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    stop?.();
    handler(e);
  });
  stop = unlisten;
  if (fired) unlisten();
  return unlisten;
}

/** Sends an event to the core's listeners and every window's page. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke<null>("plugin:event|emit", payload === undefined ? { event } : { event, payload });
}

/** Sends an event to the core's listeners and the pages of one window label. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke<null>(
    "plugin:event|emit_to",
    payload === undefined ? { target, event } : { target, event, payload },
  );
}

/**
 * Keeps the window from showing the page until the returned function is
 * called (its content for the showing is on the page), or a time limit of
 * the window layer passes. A new hold replaces the last one.
 */
export function holdShowing(): () => void {
  const host = findHost();
  return host?.holdShowing ? host.holdShowing() : () => undefined;
}

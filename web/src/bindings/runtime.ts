// What the generated bindings take from the page runtime: calling a command
// of the core, and the application's and windows' event channels. Written by
// hand over the shell's page interface (src/shell); the bindings' listeners
// receive the payload alone.
import { emit, emitTo, invoke as shellInvoke, listen, once } from "../shell/host";

/** Calls the command `command` with its arguments under their camelCase keys. Resolves with the answer; rejects with the command's error text, or with an Error when the call itself failed. */
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return shellInvoke<T>(command, args);
}

/** Stops a listener. */
export type Unlisten = () => void;

/** Events of the whole application or of one window; listeners receive the parsed payload. */
export interface EventScope {
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  once<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<void>;
}

/** Every window and every listener of the application. */
export const appEvents: EventScope = {
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
  once: (event, handler) => once(event, (e) => handler(e.payload as never)),
  emit: (event, payload) => emit(event, payload),
};

/**
 * The windows of one label. A page hears the events sent to every window and
 * to its own label, so listening through another window's scope hears the
 * same; emitting reaches only the pages of `label` (and the core).
 */
export function windowEvents(label: string): EventScope {
  return {
    listen: appEvents.listen,
    once: appEvents.once,
    emit: (event, payload) => emitTo(label, event, payload),
  };
}


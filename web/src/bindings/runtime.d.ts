// What the generated bindings take from the page runtime, which provides this
// module: calling a command of the core and the application's and windows'
// event channels. Written by hand; only its declarations live here.

/** Calls the command `command` with its arguments under their camelCase keys. Resolves with the answer; rejects with the command's error text, or with an Error when the call itself failed. */
export declare function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;

/** Stops a listener. */
export type Unlisten = () => void;

/** Events of the whole application or of one window; listeners receive the parsed payload. */
export interface EventScope {
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  once<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<void>;
}

/** Every window and every listener of the application. */
export declare const appEvents: EventScope;

/** The windows of one label. */
export declare function windowEvents(label: string): EventScope;

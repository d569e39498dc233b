// A host object for Vitest: what the window layer injects, with calls answered
// by a function the test sets and events handed in by the test.
export type Call = { command: string; args: Record<string, unknown> };
type HostEvent = { event: string; payload: unknown };

export class TestHost {
  readonly calls: Call[] = [];
  answer: (command: string, args: Record<string, unknown>) => unknown = () => null;
  private handler: ((e: HostEvent) => void) | null = null;
  // As the window layer's host object: events that come before the page takes
  // them wait, and are handed over, in order, when it does.
  private early: HostEvent[] = [];

  constructor(readonly label = "main", readonly platform = "linux") {}

  /** Installs this host as `window.__KORVA_HOST__`. */
  install(): this {
    const self = this;
    (window as unknown as { __KORVA_HOST__: unknown }).__KORVA_HOST__ = Object.freeze({
      label: this.label,
      os: { platform: this.platform, type: "Linux", arch: "x86_64" },
      assetBase: "asset://localhost/",
      systemLanguages: null,
      invoke(command: string, args: Record<string, unknown>) {
        self.calls.push({ command, args });
        try {
          return Promise.resolve(self.answer(command, args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
      listen(handler: (e: HostEvent) => void) {
        self.handler = handler;
        for (const e of self.early.splice(0)) handler(e);
      },
    });
    return this;
  }

  /** Hands an event to the page as the window layer does. */
  deliver(event: string, payload: unknown): void {
    if (this.handler) this.handler({ event, payload });
    else this.early.push({ event, payload });
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }
}

/** Answers `plugin:event|listen` with increasing ids, and the rest from `table` (a thrown value is a refusal). */
export function answering(table: Record<string, unknown | ((args: Record<string, unknown>) => unknown)>) {
  let next = 100;
  return (command: string, args: Record<string, unknown>) => {
    if (command === "plugin:event|listen") return next++;
    if (command === "plugin:event|unlisten" || command === "plugin:event|emit" || command === "plugin:event|emit_to")
      return null;
    if (!(command in table)) throw `Command ${command} not found`;
    const a = table[command];
    return typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
  };
}

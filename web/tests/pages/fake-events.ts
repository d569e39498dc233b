// A stand-in for the core's event channel in the page tests: listeners by
// name, and an emit that runs them the way the shell would deliver an event.
import { act } from "react";

export class FakeEvents {
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  readonly emitted: { event: string; payload: unknown }[] = [];

  listen = async <T,>(event: string, handler: (payload: T) => void) => {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler as (payload: unknown) => void);
    this.listeners.set(event, set);
    return () => set.delete(handler as (payload: unknown) => void);
  };

  emit = async (event: string, payload?: unknown) => {
    this.emitted.push({ event, payload });
  };

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Delivers an event from the core and lets the page settle. */
  async send(event: string, payload?: unknown): Promise<void> {
    await act(async () => {
      for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
    });
  }
}

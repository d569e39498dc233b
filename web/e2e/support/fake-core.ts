// A fake core for browser tests of one page: the test says what each command
// answers, the page calls it through its real shell interface, and every call
// is checked against the command surface (src/bindings/schema.json). A call of
// a command the surface lacks, or with an argument key the command does not
// take, is a violation: the call is refused with the violation's text and the
// test fails at its end (the `fakeCore` fixture checks). See web/README.md.
import { readFileSync } from "node:fs";
import type { Page } from "@playwright/test";
import { LINUX_OS, deliverEvent, installHost, type HostAnswer, type HostData } from "./host-object";

type SchemaCommand = { name: string; arguments: { key: string }[] };
type Schema = { commands: SchemaCommand[]; events: { name: string }[] };

const schema = JSON.parse(
  readFileSync(new URL("../../src/bindings/schema.json", import.meta.url), "utf8"),
) as Schema;

/** Each command of the surface with the wire keys it takes. */
export const SURFACE: ReadonlyMap<string, ReadonlySet<string>> = new Map(
  schema.commands.map((c) => [c.name, new Set(c.arguments.map((a) => a.key))]),
);

// The shell services a page may call (src/webui/README.md), their argument
// keys, and the windows whose permission sets grant them (src/webui).
const ALL = ["main", "recording_overlay", "korva_popup", "korva_picker"];
const MAIN_AND_OVERLAY = ["main", "recording_overlay"];
const SERVICES: Record<string, { keys: string[]; windows: string[] }> = {
  "plugin:app|version": { keys: [], windows: ALL },
  "plugin:app|name": { keys: [], windows: ALL },
  "plugin:app|identifier": { keys: [], windows: ALL },
  "plugin:event|listen": { keys: ["event"], windows: ALL },
  "plugin:event|unlisten": { keys: ["event", "eventId"], windows: ALL },
  "plugin:event|emit": { keys: ["event", "payload"], windows: ALL },
  "plugin:event|emit_to": { keys: ["target", "event", "payload"], windows: ALL },
  "plugin:os|locale": { keys: [], windows: ["korva_popup", "korva_picker"] },
  "plugin:opener|open_url": { keys: ["url"], windows: MAIN_AND_OVERLAY },
  "plugin:opener|reveal_item_in_dir": { keys: ["path"], windows: MAIN_AND_OVERLAY },
  "plugin:dialog|message": { keys: ["message", "title", "kind", "okButtonLabel"], windows: MAIN_AND_OVERLAY },
  "plugin:dialog|ask": {
    keys: ["message", "title", "kind", "okButtonLabel", "cancelButtonLabel"],
    windows: MAIN_AND_OVERLAY,
  },
  "plugin:dialog|confirm": {
    keys: ["message", "title", "kind", "okButtonLabel", "cancelButtonLabel"],
    windows: MAIN_AND_OVERLAY,
  },
  "plugin:dialog|open": { keys: ["options"], windows: MAIN_AND_OVERLAY },
  "plugin:dialog|save": { keys: ["options"], windows: MAIN_AND_OVERLAY },
  "plugin:process|exit": { keys: ["code"], windows: MAIN_AND_OVERLAY },
  "plugin:process|restart": { keys: [], windows: MAIN_AND_OVERLAY },
  "plugin:updater|check": { keys: [], windows: MAIN_AND_OVERLAY },
  "plugin:updater|download_and_install": { keys: ["rid", "event"], windows: MAIN_AND_OVERLAY },
};

/** One call as the fake core received it. */
export type FakeCall = { label: string; command: string; args: Record<string, unknown> };

/** Thrown by an answer function: the core refuses the call with `error` (a text, as the core's are). */
export class Refusal {
  constructor(readonly error: unknown) {}
}

/** What a command answers: a value, or a function of the arguments (throw a `Refusal` to refuse). */
export type FakeAnswer = unknown | ((args: Record<string, unknown>, call: FakeCall) => unknown);

export type AttachOptions = {
  label: string;
  /** The OS the host object reports (default Linux). */
  os?: HostData["os"];
  /** `window.__KORVA_SYSTEM_LANGUAGES__` as the start's page script sets it (default none). */
  systemLanguages?: unknown;
};

export class FakeCore {
  /** Every call, in order. */
  readonly calls: FakeCall[] = [];
  /** Calls outside the command surface; the `fakeCore` fixture fails the test on any. */
  readonly violations: string[] = [];
  /** Commands of the surface that were called without an answer set. */
  readonly unanswered: string[] = [];
  /** The operating system's locale that `plugin:os|locale` answers. */
  locale: string | null = "en-US";

  private answers = new Map<string, FakeAnswer>();
  private pages: { page: Page; label: string }[] = [];
  private nextListener = 1;

  /** Sets what `command` answers from now on. */
  answer(command: string, answer: FakeAnswer): this {
    if (!SURFACE.has(command) && !(command in SERVICES)) {
      throw new Error(`fake core: \`${command}\` is not a command of the surface (src/bindings/schema.json)`);
    }
    this.answers.set(command, answer);
    return this;
  }

  /** Makes `command` refuse every call with `error`. */
  refuse(command: string, error: unknown): this {
    return this.answer(command, () => {
      throw new Refusal(error);
    });
  }

  /** The calls of one command, in order. */
  callsOf(command: string): FakeCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  /** Gives `page` the host object of the window `options.label`; call before it loads. */
  async attach(page: Page, options: AttachOptions): Promise<void> {
    this.pages.push({ page, label: options.label });
    const scripts =
      options.systemLanguages === undefined
        ? []
        : [`window.__KORVA_SYSTEM_LANGUAGES__ = ${JSON.stringify(options.systemLanguages)};`];
    await installHost(
      page,
      { label: options.label, os: options.os ?? LINUX_OS, assetBase: "asset://localhost/" },
      (command, args) => this.call(options.label, command, args),
      scripts,
    );
  }

  /** Sends an event to every attached page, or to the pages of `target`. */
  async emit(event: string, payload: unknown, target: string | null = null): Promise<void> {
    for (const p of this.pages) {
      if (target === null || p.label === target) await deliverEvent(p.page, event, payload);
    }
  }

  private async call(label: string, command: string, rawArgs: unknown): Promise<HostAnswer> {
    const args = (rawArgs ?? {}) as Record<string, unknown>;
    const call: FakeCall = { label, command, args };
    this.calls.push(call);
    const violation = this.check(call);
    if (violation) {
      this.violations.push(violation);
      return { ok: false, error: violation };
    }
    const service = SERVICES[command];
    if (service && !service.windows.includes(label)) {
      return { ok: false, error: `\`${command}\` is not allowed in window \`${label}\`` };
    }
    try {
      if (this.answers.has(command)) {
        const a = this.answers.get(command);
        const value = typeof a === "function" ? await (a as (x: unknown, c: FakeCall) => unknown)(args, call) : a;
        return { ok: true, value: value === undefined ? null : value };
      }
      return await this.serviceDefault(call);
    } catch (e) {
      if (e instanceof Refusal) return { ok: false, error: e.error };
      throw e;
    }
  }

  private check(call: FakeCall): string | null {
    if (typeof call.args !== "object" || call.args === null || Array.isArray(call.args)) {
      return `\`${call.command}\` was called with arguments that are not an object`;
    }
    const keys = SURFACE.get(call.command) ?? (SERVICES[call.command] ? new Set(SERVICES[call.command].keys) : null);
    if (!keys) return `\`${call.command}\` is not a command of the surface (src/bindings/schema.json)`;
    const unknown = Object.keys(call.args).filter((k) => !keys.has(k));
    if (unknown.length) {
      return `\`${call.command}\` takes no argument ${unknown.map((k) => `\`${k}\``).join(", ")} (it takes: ${[...keys].join(", ") || "none"})`;
    }
    return null;
  }

  // The services a page uses without a test caring: events and the locale.
  private async serviceDefault(call: FakeCall): Promise<HostAnswer> {
    const { command, args } = call;
    switch (command) {
      case "plugin:event|listen":
        return { ok: true, value: this.nextListener++ };
      case "plugin:event|unlisten":
        return { ok: true, value: null };
      case "plugin:event|emit":
        await this.emit(String(args.event), args.payload ?? null);
        return { ok: true, value: null };
      case "plugin:event|emit_to":
        await this.emit(String(args.event), args.payload ?? null, String(args.target));
        return { ok: true, value: null };
      case "plugin:os|locale":
        return { ok: true, value: this.locale };
      case "plugin:app|version":
        return { ok: true, value: "0.11.1" };
    }
    this.unanswered.push(command);
    return { ok: false, error: `fake core: no answer set for \`${command}\`` };
  }
}

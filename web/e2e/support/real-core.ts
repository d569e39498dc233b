// The real core for browser tests: each page's host object relays its calls to
// the korva-ipc child of the test (with the page's window label, as the window
// layer sets it), and the events korva-ipc writes go to the pages by target
// (null: every page; else the pages of that label). The scripts the start runs
// before every page (the system's languages) come first, as in a window.
// See web/README.md.
import type { Page } from "@playwright/test";
import { LINUX_OS, deliverEvent, installHost, type HostAnswer } from "./host-object";
import type { KorvaIpc } from "./host";

export class RealCore {
  private pages: { page: Page; label: string }[] = [];
  /** Every call the attached pages made, in order. */
  readonly calls: { label: string; command: string; args: unknown }[] = [];

  constructor(readonly ipc: KorvaIpc) {
    ipc.onEvent((event, payload, target) => {
      for (const p of this.pages) {
        if (target === null || p.label === target) void deliverEvent(p.page, event, payload);
      }
    });
  }

  /** Gives `page` the host object of the window `label`; call before it loads. */
  async attach(page: Page, label: string): Promise<void> {
    const scripts = await this.ipc.request({ sim: "page_scripts", args: {} });
    if (!scripts.ok) throw new Error(`page_scripts: ${JSON.stringify(scripts.error)}`);
    this.pages.push({ page, label });
    await installHost(
      page,
      { label, os: LINUX_OS, assetBase: "asset://localhost/" },
      async (command, args): Promise<HostAnswer> => {
        this.calls.push({ label, command, args });
        const answer = await this.ipc.request({ cmd: command, args, window: label });
        return answer.ok ? { ok: true, value: answer.value ?? null } : { ok: false, error: answer.error };
      },
      scripts.value as string[],
    );
  }

  /** A stand-in control line (`{"sim": verb, "args": …}`); its value, or an Error with its error. */
  async sim(verb: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const answer = await this.ipc.request({ sim: verb, args });
    if (!answer.ok) throw new Error(`sim ${verb}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  }

  /** Calls a command as the window `window` would; the answer line. */
  call(command: string, args: Record<string, unknown> = {}, window = "main") {
    return this.ipc.request({ cmd: command, args, window });
  }
}

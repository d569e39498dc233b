// @vitest-environment happy-dom
// History on a fake host: the file queue's placeholders, order and notices,
// live updates, the optimistic star and delete, and one recording at a time.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
// The first render loads the whole page; a loaded machine makes that slow.
vi.setConfig({ testTimeout: 30_000 });

function entry(id: number, extra: Record<string, unknown> = {}) {
  return {
    id,
    file_name: `korva-${id}.wav`,
    timestamp: 1741187220,
    saved: false,
    title: "",
    transcription_text: `entry ${id}`,
    post_processed_text: null,
    post_process_prompt: null,
    post_process_requested: false,
    source_name: null,
    language: null,
    language_source: null,
    ...extra,
  };
}

/**
 * The start of a WAV file of PCM samples: RIFF, "fmt " with `byteRate`, the
 * `extra` chunks (zero-filled, of the given sizes), then the "data" chunk's
 * header for `dataBytes`, without the samples.
 */
function wavHeader(byteRate: number, dataBytes: number, extra: [string, number][] = []): ArrayBuffer {
  const size = 12 + 24 + extra.reduce((n, [, bytes]) => n + 8 + bytes + (bytes % 2), 0) + 8;
  const view = new DataView(new ArrayBuffer(size));
  let at = 0;
  const tag = (text: string) => [...text].forEach((c) => view.setUint8(at++, c.charCodeAt(0)));
  const u32 = (v: number) => ((view.setUint32(at, v, true), (at += 4)));
  const u16 = (v: number) => ((view.setUint16(at, v, true), (at += 2)));
  tag("RIFF");
  u32(size - 8 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(byteRate === 176400 ? 2 : 1);
  u32(byteRate === 176400 ? 44100 : 16000);
  u32(byteRate);
  u16(byteRate === 176400 ? 4 : 2);
  u16(16);
  for (const [id, bytes] of extra) {
    tag(id);
    u32(bytes);
    at += bytes + (bytes % 2);
  }
  tag("data");
  u32(dataBytes);
  return view.buffer;
}

let view: Rendered | null = null;
beforeEach(() => {
  host.calls.length = 0;
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(async () => {
  await view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

async function settle(times = 5) {
  for (let i = 0; i < times; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
}

describe("file queue", () => {
  it("reads one file at a time, newest placeholder on top, and keys a notice per unreadable path", async () => {
    vi.resetModules();
    const queue = await import("../../src/main/sections/history/file-queue");
    const waiting: { path: string; settle: (ok: boolean) => void }[] = [];
    host.answer = answering({
      transcribe_file: (args: Record<string, unknown>) =>
        new Promise((resolve, reject) => waiting.push({ path: args.path as string, settle: (ok) => (ok ? resolve(entry(1)) : reject("unsupported")) })),
    });
    const notices: { title: string; key?: string }[] = [];
    const names = () => queue.fileReadStore.getState().reads.map((r) => r.name);

    const done = queue.transcribeFiles(["/m/a.mp3", "C:\\rec\\b.wav", "/m/c.ogg"], (n) => notices.push(n));
    expect(names()).toEqual(["c.ogg", "b.wav", "a.mp3"]);
    await settle();
    expect(waiting.map((w) => w.path)).toEqual(["/m/a.mp3"]);
    waiting[0].settle(true);
    await settle();
    expect(names()).toEqual(["c.ogg", "b.wav"]);
    waiting[1].settle(false);
    await settle();
    // A second batch runs beside the first, its placeholders on top.
    const second = queue.transcribeFiles(["/m/d.wav"], (n) => notices.push(n));
    expect(names()).toEqual(["d.wav", "c.ogg"]);
    await settle();
    waiting[2].settle(true);
    waiting[3].settle(false);
    expect(await done).toBe(2);
    expect(await second).toBe(0);
    expect(names()).toEqual([]);
    expect(notices).toEqual([
      { title: "Couldn't read audio from b.wav.", key: "file:C:\\rec\\b.wav" },
      { title: "Couldn't read audio from d.wav.", key: "file:/m/d.wav" },
    ]);
    // Ids only grow: a new placeholder never takes an old one's id.
    void queue.transcribeFiles(["/m/e.wav"], () => {});
    const [e] = queue.fileReadStore.getState().reads;
    expect(e.id).toBeGreaterThan(4);
  });

  it("takes the last path component after a slash or a backslash", async () => {
    const { fileNameOf } = await import("../../src/main/sections/history/file-queue");
    expect(["/a/b.wav", "C:\\x\\y.mp3", "mixed/dir\\z.ogg", "plain.wav"].map(fileNameOf)).toEqual([
      "b.wav",
      "y.mp3",
      "z.ogg",
      "plain.wav",
    ]);
  });

  it("the picker sends one path or a list to the queue, and a cancelled dialog nothing", async () => {
    vi.resetModules();
    const queue = await import("../../src/main/sections/history/file-queue");
    let chosen: unknown = null;
    host.answer = answering({ "plugin:dialog|open": () => chosen, transcribe_file: entry(1) });
    for (const [answer, paths] of [
      [null, []],
      ["/one.wav", ["/one.wav"]],
      [["/a.wav", "/b.wav"], ["/a.wav", "/b.wav"]],
    ] as const) {
      host.calls.length = 0;
      chosen = answer;
      await queue.pickFilesToTranscribe(() => {});
      expect(host.calls.filter((c) => c.command === "transcribe_file").map((c) => c.args.path)).toEqual(paths);
    }
    const open = host.calls.find((c) => c.command === "plugin:dialog|open");
    expect(open?.args).toEqual({
      options: {
        multiple: true,
        directory: false,
        filters: [{ name: "Audio and video", extensions: queue.ACCEPTED_EXTENSIONS }],
      },
    });
  });
});

describe("History page", () => {
  async function mount(table: Parameters<typeof answering>[0]) {
    vi.resetModules();
    host.answer = answering({ get_secure_input_status: null, ...table });
    const stores = await import("../../src/main/stores");
    const { HistoryPage } = await import("../../src/main/sections/history");
    const main = stores.createMainStores();
    view = await render(
      <stores.StoresProvider stores={main}>
        <HistoryPage />
      </stores.StoresProvider>,
    );
    await settle();
    return main;
  }
  const ids = () => [...view!.container.querySelectorAll("[data-entry]")].map((e) => Number(e.getAttribute("data-entry")));
  const button = (entryId: number, name: string) =>
    view!.container.querySelector(`[data-entry="${entryId}"] button[aria-label="${name}"]`);

  it("puts added entries on top once and replaces updated ones", async () => {
    await mount({ get_history_entries: { entries: [entry(2), entry(1)], has_more: false } });
    expect(ids()).toEqual([2, 1]);
    await act(async () => host.deliver("history-update-payload", { action: "added", entry: entry(3) }));
    await act(async () => host.deliver("history-update-payload", { action: "added", entry: entry(3) }));
    await act(async () =>
      host.deliver("history-update-payload", { action: "updated", entry: entry(1, { transcription_text: "new text" }) }),
    );
    // Deletions and stars of the core are not acted on: the page applied its own.
    await act(async () => host.deliver("history-update-payload", { action: "deleted", id: 2 }));
    expect(ids()).toEqual([3, 2, 1]);
    expect(view!.container.querySelector('[data-entry="1"]')?.textContent).toContain("new text");
  });

  it("a recording's length shows before it plays, read from its header once its player comes into view", async () => {
    // Players seen by the fake observer; `show` makes one intersect.
    const watched = new Map<Element, (entries: { isIntersecting: boolean }[]) => void>();
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(private readonly callback: (entries: { isIntersecting: boolean }[]) => void) {}
        observe(element: Element) {
          watched.set(element, this.callback);
        }
        disconnect() {
          for (const [element, callback] of watched) if (callback === this.callback) watched.delete(element);
        }
      },
    );
    const show = async (entryId: number) => {
      const player = view!.container.querySelector(`[data-entry="${entryId}"] [data-player]`)!;
      await act(async () => watched.get(player)?.([{ isIntersecting: true }]));
      await settle();
    };
    const fetched: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        fetched.push(url);
        if (url.includes("korva-3")) return new Response("Forbidden", { status: 403 });
        // entry N lasts N * 61 seconds at 32000 bytes a second
        const seconds = Number(/korva-(\d+)/.exec(url)![1]) * 61;
        return new Response(wavHeader(32000, seconds * 32000));
      }),
    );
    const times = (entryId: number) =>
      [...view!.container.querySelectorAll(`[data-entry="${entryId}"] [data-player] .tabular-nums`)].map((e) => e.textContent);
    try {
      await mount({
        get_history_entries: { entries: [entry(3), entry(2), entry(1)], has_more: false },
        get_audio_file_path: (a: Record<string, unknown>) => "/d/recordings/" + a.fileName,
      });
      expect(watched.size).toBe(3);
      expect(fetched).toEqual([]);
      await show(2);
      expect(fetched).toEqual(["asset://localhost/%2Fd%2Frecordings%2Fkorva-2.wav?head=4096"]);
      expect(times(2)).toEqual(["0:00", "2:02"]);
      expect(times(1)).toEqual(["0:00", "0:00"]);
      // Seen once is enough; a recording that cannot be read shows no length.
      expect(watched.size).toBe(2);
      await show(3);
      expect(times(3)).toEqual(["0:00", "0:00"]);
      expect(console.error).toHaveBeenCalledWith("Failed to read the recording's length:", expect.any(Error));

    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a refused star flips back; a refused delete reloads the list and says so", async () => {
    let pages = 0;
    const main = await mount({
      get_history_entries: () => {
        pages++;
        return { entries: [entry(2), entry(1)], has_more: false };
      },
      toggle_history_entry_saved: () => {
        throw "locked";
      },
      delete_history_entry: () => {
        throw "locked";
      },
    });
    await click(button(2, "Save transcription"));
    await settle();
    expect(button(2, "Save transcription")).not.toBeNull();
    await click(button(1, "Delete entry"));
    await settle();
    expect(pages).toBe(2);
    expect(ids()).toEqual([2, 1]);
    expect(main.notices.getState().local.map((n) => n.title)).toEqual(["Failed to delete entry. Please try again."]);
  });

  it("an entry with a job shows its state and a cancel that stays disabled until the job ends", async () => {
    const main = await mount({ get_history_entries: { entries: [entry(1, { source_name: "talk.mp3", transcription_text: " " })], has_more: false }, cancel_history_entry_transcription: null });
    expect(view!.container.textContent).toContain("Not transcribed. You can transcribe it using the retry icon.");
    await act(async () => main.jobs.setState({ jobs: { 1: { state: "running", percent: 12.4 } } }));
    expect(view!.container.textContent).toContain("Transcribing, 12%");
    await click(button(1, "Cancel transcription"));
    expect((button(1, "Cancel transcription") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => main.jobs.setState({ jobs: { 1: { state: "queued" } } }));
    expect((button(1, "Cancel transcription") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => main.jobs.setState({ jobs: {} }));
    expect(button(1, "Re-transcribe")).not.toBeNull();
    await act(async () => main.jobs.setState({ jobs: { 1: { state: "queued" } } }));
    expect((button(1, "Cancel transcription") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("playback", () => {
  it("one recording plays at a time", async () => {
    const { PlaybackCoordinator } = await import("../../src/main/sections/history/playback");
    const coordinator = new PlaybackCoordinator();
    const paused: string[] = [];
    const a = { pause: () => paused.push("a") };
    const b = { pause: () => paused.push("b") };
    coordinator.claim(a);
    coordinator.claim(a);
    coordinator.claim(b);
    expect(paused).toEqual(["a"]);
    coordinator.release(a); // not a's turn any more: b keeps it
    coordinator.claim(a);
    expect(paused).toEqual(["a", "b"]);
  });

  it("plays a recording from a blob: address of the file fetched from the asset protocol", async () => {
    const { recordingUrl } = await import("../../src/main/sections/history/playback");
    const fetched: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        fetched.push(url);
        if (url.includes("gone")) return new Response("Forbidden", { status: 403, statusText: "Forbidden" });
        return new Response(new Blob(["RIFF...."], { type: "audio/wav" }), { headers: { "Content-Type": "audio/wav" } });
      }),
    );
    host.answer = answering({
      get_audio_file_path: (a: Record<string, unknown>) => {
        if (a.fileName === "unknown.wav") throw "History manager not available";
        return "/d/recordings/" + a.fileName;
      },
    });
    try {
      const url = await recordingUrl("korva 1.wav");
      expect(url).toMatch(/^blob:/);
      expect(fetched).toEqual(["asset://localhost/%2Fd%2Frecordings%2Fkorva%201.wav"]);
      // A refused file and a path the core does not give: no address, nothing played.
      expect(await recordingUrl("gone.wav")).toBeNull();
      expect(console.error).toHaveBeenCalledWith("Failed to load recording:", expect.any(Error));
      expect(await recordingUrl("unknown.wav")).toBeNull();
      expect(fetched).toHaveLength(2);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a recording's length is read from its header once; a failed read is tried again", async () => {
    vi.resetModules();
    const { recordingDuration } = await import("../../src/main/sections/history/playback");
    const fetched: string[] = [];
    let refuse = true;
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        fetched.push(url);
        if (refuse && url.includes("b.wav")) return new Response("Forbidden", { status: 403 });
        return new Response(wavHeader(32000, 64000));
      }),
    );
    host.answer = answering({ get_audio_file_path: (a: Record<string, unknown>) => "/r/" + a.fileName });
    try {
      expect(await Promise.all([recordingDuration("a.wav"), recordingDuration("a.wav"), recordingDuration("b.wav")])).toEqual([2, 2, null]);
      refuse = false;
      expect(await recordingDuration("a.wav")).toBe(2);
      expect(await recordingDuration("b.wav")).toBe(2);
      expect(fetched).toEqual(["asset://localhost/%2Fr%2Fa.wav?head=4096", "asset://localhost/%2Fr%2Fb.wav?head=4096", "asset://localhost/%2Fr%2Fb.wav?head=4096"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a WAV recording's length from its first bytes", async () => {
    const { wavDuration } = await import("../../src/main/sections/history/playback");
    const plain = wavHeader(32000, 96000);
    // A chunk of odd length before the samples is padded to an even one.
    const padded = wavHeader(32000, 48000, [["LIST", 3]]);
    const cases: [string, ArrayBuffer, number | null][] = [
      ["the core's own header", plain, 3],
      ["another chunk before the samples", padded, 1.5],
      ["stereo at 44.1 kHz", wavHeader(176400, 176400 * 2.5), 2.5],
      ["no samples yet", wavHeader(32000, 0), 0],
      ["cut before the data chunk", plain.slice(0, 40), null],
      ["samples beyond the bytes read", wavHeader(32000, 96000, [["junk", 8000]]).slice(0, 4096), null],
      ["not a WAV file", new TextEncoder().encode("ID3\x04 an mp3 file, long enough").buffer, null],
      ["a RIFF that is no WAVE", new TextEncoder().encode("RIFF\0\0\0\0AVI LIST").buffer, null],
      ["no byte rate", wavHeader(0, 96000), null],
      ["nothing", new ArrayBuffer(0), null],
    ];
    for (const [what, head, seconds] of cases) expect([what, wavDuration(head)]).toEqual([what, seconds]);
  });

  it("times and the slider's filled share", async () => {
    const { formatTime, filledShare } = await import("../../src/main/sections/history/playback");
    expect([0, 9.99, 61, 3600, NaN, Infinity].map(formatTime)).toEqual(["0:00", "0:09", "1:01", "60:00", "0:00", "0:00"]);
    expect([filledShare(1, 0), filledShare(1, NaN), filledShare(9.95, 10), filledShare(2.5, 10)]).toEqual([0, 0, 100, 25]);
  });
});

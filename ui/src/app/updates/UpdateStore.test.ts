import { reaction } from "mobx";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, InstallResult, Update } from "@/platform/updates";
import {
  CHECK_INTERVAL_MS,
  CHECK_TIMEOUT_MS,
  CHECKING_TEXT,
  FIRST_CHECK_DELAY_MS,
  INSTALLING_TEXT,
  RESTART_PENDING_TEXT,
  UpdateStore,
  type UpdaterDeps,
} from "./UpdateStore";

const update: Update = { rid: 1, version: "0.1.2", currentVersion: "0.1.1", date: null, body: null };

/** A promise settled from the test. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function fakeDeps(over: Partial<UpdaterDeps> = {}) {
  const deps = {
    isUpdatingWindow: vi.fn(() => true),
    configured: vi.fn(async () => true),
    check: vi.fn(async (): Promise<Update | null> => null),
    download: vi.fn(async (_u: Update, _on: (e: DownloadEvent) => void) => {}),
    install: vi.fn(async (): Promise<InstallResult> => ({ workInProgress: [] })),
    relaunch: vi.fn(() => new Promise<void>(() => {})),
    ...over,
  };
  return deps;
}

/** Records every banner text the store shows, in order ("" while hidden). */
function shown(store: UpdateStore): string[] {
  const seen: string[] = [];
  reaction(
    () => (store.visible ? store.message : ""),
    (text) => seen.push(text),
  );
  return seen;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("schedule", () => {
  it("checks 8 s after start, then every 24 hours, with a 60 s time-out", async () => {
    const deps = fakeDeps();
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(deps.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.check).toHaveBeenCalledTimes(1);
    expect(deps.check).toHaveBeenCalledWith(CHECK_TIMEOUT_MS);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
    expect(deps.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(deps.check).toHaveBeenCalledTimes(3);
    expect(store.visible).toBe(false);
  });

  it.each([
    ["a window other than main, or a page outside the shell", { isUpdatingWindow: () => false }],
    ["a program without a feed", { configured: async () => false }],
    ["a failed question whether there is a feed", { configured: async () => Promise.reject(new Error("x")) }],
  ])("never checks in %s", async (_name, over) => {
    const deps = fakeDeps(over);
    const store = new UpdateStore(deps);
    const seen = shown(store);
    store.start();
    await vi.advanceTimersByTimeAsync(3 * CHECK_INTERVAL_MS);
    expect(deps.check).not.toHaveBeenCalled();
    expect(seen).toEqual([]);
  });

  it("skips a due cycle while one is still running", async () => {
    const slow = deferred<Update | null>();
    const deps = fakeDeps({ check: vi.fn(() => slow.promise) });
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS + 2 * CHECK_INTERVAL_MS);
    expect(deps.check).toHaveBeenCalledTimes(1);
    slow.resolve(null);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(deps.check).toHaveBeenCalledTimes(2);
  });

  it("a stopped schedule runs no more cycles; a new start counts 8 s again", async () => {
    const deps = fakeDeps();
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    store.stop();
    await vi.advanceTimersByTimeAsync(2 * CHECK_INTERVAL_MS);
    expect(deps.check).toHaveBeenCalledTimes(1);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(deps.configured).toHaveBeenCalledTimes(1);
  });
});

describe("one cycle", () => {
  it("shows checking, the download with its percentages, installing, then restarts", async () => {
    const deps = fakeDeps({
      check: vi.fn(async () => update),
      download: vi.fn(async (_u: Update, on: (e: DownloadEvent) => void) => {
        on({ event: "Started", data: { contentLength: 1000 } });
        for (const n of [333, 333, 334]) on({ event: "Progress", data: { chunkLength: n } });
        on({ event: "Finished" });
      }),
    });
    const store = new UpdateStore(deps);
    const seen = shown(store);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS + 10);
    expect(seen).toEqual([
      CHECKING_TEXT,
      "Downloading Corvane 0.1.2…",
      "Downloading Corvane 0.1.2… 33%",
      "Downloading Corvane 0.1.2… 67%",
      "Downloading Corvane 0.1.2… 100%",
      INSTALLING_TEXT,
    ]);
    expect(deps.install).toHaveBeenCalledWith(update);
    expect(deps.relaunch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["an unknown length", null, [500, 500]],
    ["a length of 0", 0, [10]],
  ])("shows no percentage for %s", async (_name, total, chunks) => {
    const deps = fakeDeps({
      check: vi.fn(async () => update),
      download: vi.fn(async (_u: Update, on: (e: DownloadEvent) => void) => {
        on({ event: "Started", data: { contentLength: total } });
        for (const n of chunks) on({ event: "Progress", data: { chunkLength: n } });
        await new Promise(() => {});
      }),
    });
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(store.message).toBe("Downloading Corvane 0.1.2…");
  });

  it("caps the percentage at 100 when more arrives than announced", async () => {
    const deps = fakeDeps({
      check: vi.fn(async () => update),
      download: vi.fn(async (_u: Update, on: (e: DownloadEvent) => void) => {
        on({ event: "Started", data: { contentLength: 100 } });
        on({ event: "Progress", data: { chunkLength: 250 } });
        await new Promise(() => {});
      }),
    });
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(store.message).toBe("Downloading Corvane 0.1.2… 100%");
  });

  it.each<[string, Partial<UpdaterDeps>]>([
    ["the check fails", { check: async () => Promise.reject(new Error("timed out")) }],
    [
      "the download fails",
      { check: async () => update, download: async () => Promise.reject(new Error("bad signature")) },
    ],
    ["the install fails", { check: async () => update, install: async () => Promise.reject(new Error("disk full")) }],
    ["the restart fails", { check: async () => update, relaunch: async () => Promise.reject(new Error("exec")) }],
  ])("ends silently when %s and tries again a day later", async (_name, over) => {
    const deps = fakeDeps(over);
    const check = vi.spyOn(deps, "check");
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS + 10);
    expect(store.state).toBe("idle");
    expect(store.visible).toBe(false);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(2);
  });
});

describe("unmount", () => {
  it("a cycle stopped while checking goes no further", async () => {
    const checking = deferred<Update | null>();
    const deps = fakeDeps({ check: vi.fn(() => checking.promise) });
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    store.stop();
    checking.resolve(update);
    await vi.advanceTimersByTimeAsync(10);
    expect(deps.download).not.toHaveBeenCalled();
  });

  it("a cycle stopped mid-download finishes its install without restarting", async () => {
    const downloading = deferred<void>();
    const deps = fakeDeps({ check: vi.fn(async () => update), download: vi.fn(() => downloading.promise) });
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    store.stop();
    downloading.resolve();
    await vi.advanceTimersByTimeAsync(10);
    expect(deps.install).toHaveBeenCalledTimes(1);
    expect(deps.relaunch).not.toHaveBeenCalled();
  });
});

describe("work in progress", () => {
  it("waits for the user's Restart and checks no more meanwhile", async () => {
    const deps = fakeDeps({
      check: vi.fn(async () => update),
      install: vi.fn(async () => ({ workInProgress: ["win-1"] })),
    });
    const store = new UpdateStore(deps);
    store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS + 10);
    expect(store.state).toBe("installed");
    expect(store.message).toBe(RESTART_PENDING_TEXT);
    expect(deps.relaunch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2 * CHECK_INTERVAL_MS);
    expect(deps.check).toHaveBeenCalledTimes(1);
    expect(store.message).toBe(RESTART_PENDING_TEXT);

    void store.restartNow();
    expect(deps.relaunch).toHaveBeenCalledTimes(1);
  });
});

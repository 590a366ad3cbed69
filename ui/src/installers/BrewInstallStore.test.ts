import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { POLL_INTERVAL_MS, TERMINAL_OPENED_TEXT, WAIT_LIMIT_MS } from "./installerDeps";
import { BrewInstallStore } from "./BrewInstallStore";
import { fakeInstallerDeps, managerRow, outputEvent } from "./testDeps";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function checked(fake = fakeInstallerDeps()) {
  const store = new BrewInstallStore(fake.deps);
  await store.check();
  return { store, fake };
}

describe("Homebrew page", () => {
  it.each([
    ["installed", [managerRow("homebrew", true)], true],
    ["not installed", [managerRow("homebrew")], false],
    ["missing from the list", [managerRow("python", true)], false],
  ])("checks: %s", async (_name, rows, installed) => {
    const { store } = await checked(fakeInstallerDeps(rows));
    expect(store.checking).toBe(false);
    expect(store.installed).toBe(installed);
  });

  it("counts a failed check as not installed, without a message", async () => {
    const fake = fakeInstallerDeps();
    fake.deps.detect.mockRejectedValueOnce("boom");
    const { store } = await checked(fake);
    expect(store).toMatchObject({ checking: false, installed: false });
    expect(fake.toasts()).toEqual([]);
  });

  it.each([
    [
      "error",
      { error: "Failed to open Terminal: denied" },
      { title: "Install failed", description: "Failed to open Terminal: denied", variant: "destructive" },
      { installed: false, waiting: false },
    ],
    [
      "openedInTerminal",
      { openedInTerminal: true },
      { title: "Terminal opened", description: TERMINAL_OPENED_TEXT },
      { installed: false, waiting: true },
    ],
    [
      "plain",
      {},
      { title: "Homebrew installed", description: "Restart the app or terminal to use it." },
      { installed: true, waiting: false },
    ],
  ] as const)("ends an install on a done event with %s", async (_name, done, toastShown, after) => {
    const { store, fake } = await checked();
    await store.install();
    expect(store.installing).toBe(true);
    fake.emit(outputEvent("python", "other", { done: true, error: "x" }));
    expect(store.installing).toBe(true);
    fake.emit(outputEvent("homebrew", "last", { done: true, ...done }));
    expect(store).toMatchObject({ installing: false, ...after });
    // A single done event (the terminal route) leaves no log on this page.
    expect(store.log).toEqual([]);
    expect(fake.toasts()).toEqual([toastShown]);
    expect(fake.subscribed).toBe(false);
  });

  it("shows the output of an install that streams it", async () => {
    const { store, fake } = await checked();
    await store.install();
    await store.install();
    expect(fake.deps.runInstall).toHaveBeenCalledTimes(1);
    fake.emit(outputEvent("homebrew", "Starting Homebrew install…"));
    fake.emit(outputEvent("homebrew", "[stderr] Warning: no terminal"));
    fake.emit(
      outputEvent("homebrew", "Process exited with code: 2", { done: true, error: "Process exited with code: 2" }),
    );
    expect(store.log).toEqual([
      "Starting Homebrew install…",
      "[stderr] Warning: no terminal",
      "Process exited with code: 2",
      "Error: Process exited with code: 2",
    ]);
    expect(store.installing).toBe(false);
  });

  it("shows a refused install", async () => {
    const { store, fake } = await checked();
    fake.deps.runInstall.mockRejectedValueOnce("Homebrew has no CLI install; use Open install page");
    await store.install();
    expect(store.installing).toBe(false);
    expect(fake.toasts()).toEqual([
      {
        title: "Failed to start install",
        description: "Homebrew has no CLI install; use Open install page",
        variant: "destructive",
      },
    ]);
  });

  describe("waiting for the terminal install", () => {
    async function waiting() {
      const ctx = await checked();
      await ctx.store.install();
      ctx.fake.emit(outputEvent("homebrew", "Terminal opened.", { done: true, openedInTerminal: true }));
      ctx.fake.deps.toast.mockClear();
      ctx.fake.deps.detect.mockClear();
      return ctx;
    }

    it("marks Homebrew installed at the first poll that finds it", async () => {
      const { store, fake } = await waiting();
      fake.deps.detect.mockRejectedValueOnce("busy");
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
      expect(store.waiting).toBe(true);
      fake.state.rows = [managerRow("homebrew", true)];
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
      expect(store).toMatchObject({ installed: true, waiting: false });
      expect(fake.toasts()).toEqual([
        { title: "Homebrew installed", description: "Restart the app or terminal to use it." },
      ]);
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
      expect(fake.deps.detect).toHaveBeenCalledTimes(3);
    });

    it("stops silently after 15 minutes", async () => {
      const { store, fake } = await waiting();
      await vi.advanceTimersByTimeAsync(WAIT_LIMIT_MS + POLL_INTERVAL_MS);
      expect(store).toMatchObject({ waiting: false, installed: false });
      const calls = fake.deps.detect.mock.calls.length;
      expect(calls).toBe(WAIT_LIMIT_MS / POLL_INTERVAL_MS);
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 5);
      expect(fake.deps.detect).toHaveBeenCalledTimes(calls);
      expect(fake.toasts()).toEqual([]);
    });
  });
});

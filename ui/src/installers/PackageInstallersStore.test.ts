import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { POLL_INTERVAL_MS, TERMINAL_OPENED_TEXT, WAIT_LIMIT_MS } from "./installerDeps";
import { screenWorkInProgress } from "@/window/workInProgress";
import { PackageInstallersStore } from "./PackageInstallersStore";
import { fakeInstallerDeps, managerRow, outputEvent } from "./testDeps";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
// Installs a test left running are ended, so that none counts as work in the next test.
const made: Array<{ store: PackageInstallersStore; fake: ReturnType<typeof fakeInstallerDeps> }> = [];
afterEach(() => {
  for (const { store, fake } of made.splice(0)) {
    if (store.installingId !== null) fake.emit(outputEvent(store.installingId, "", { done: true }));
  }
  // A terminal install still awaited ends with its wait.
  vi.advanceTimersByTime(WAIT_LIMIT_MS + POLL_INTERVAL_MS);
  vi.useRealTimers();
});

async function opened(fake = fakeInstallerDeps()) {
  const store = new PackageInstallersStore(fake.deps);
  made.push({ store, fake });
  await store.detect();
  return { store, fake };
}

describe("installers page", () => {
  it("detects, counts what is installed and keeps the list when detection fails", async () => {
    const fake = fakeInstallerDeps([managerRow("homebrew", true), managerRow("python")]);
    const { store } = await opened(fake);
    expect(store.detecting).toBe(false);
    expect(store.managers.map((m) => m.id)).toEqual(["homebrew", "python"]);
    expect(store.installedCount).toBe(1);

    fake.deps.detect.mockRejectedValueOnce("probe failed");
    await store.detect();
    expect(store.detecting).toBe(false);
    expect(store.managers).toHaveLength(2);
    expect(fake.toasts()).toEqual([{ title: "Detection failed", description: "probe failed", variant: "destructive" }]);
  });

  it.each([
    [
      "error",
      { error: "Process exited with code: 1" },
      ["Starting Python install…", "Process exited with code: 1", "Error: Process exited with code: 1"],
      { title: "Install failed", description: "Process exited with code: 1", variant: "destructive" },
      { awaited: null, detections: 1 },
    ],
    [
      "openedInTerminal",
      { openedInTerminal: true },
      ["Starting Python install…", "Terminal opened."],
      { title: "Terminal opened", description: TERMINAL_OPENED_TEXT },
      { awaited: "python", detections: 1 },
    ],
    [
      "plain",
      {},
      ["Starting Python install…", "Install completed successfully."],
      { title: "Install completed", description: "Refresh to update status." },
      { awaited: null, detections: 2 },
    ],
  ] as const)("ends an install on a done event with %s", async (_name, done, log, toastShown, after) => {
    const { store, fake } = await opened();
    await store.install(store.managers[1]);
    expect(store.installingId).toBe("python");
    expect(store.logTitle).toBe("Installing Python…");
    fake.emit(outputEvent("python", "Starting Python install…"));
    const lastLine = log[1];
    fake.emit(outputEvent("python", lastLine, { done: true, ...done }));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.installingId).toBeNull();
    expect(store.log).toEqual(log);
    expect(store.logTitle).toBe("Install log");
    expect(fake.toasts()).toEqual([toastShown]);
    expect(store.awaitedId).toBe(after.awaited);
    expect(fake.deps.detect).toHaveBeenCalledTimes(after.detections);
    expect(fake.subscribed).toBe(false);
  });

  it("streams lines of its own install only, and starts one install at a time", async () => {
    const { store, fake } = await opened();
    await store.install(store.managers[1]);
    await store.install(store.managers[0]);
    expect(fake.deps.runInstall.mock.calls).toEqual([["python"]]);
    fake.emit(outputEvent("python", "==> Pouring python"));
    fake.emit(outputEvent("homebrew", "other", { done: true, error: "nope" }));
    fake.emit(outputEvent("python", "[stderr] Warning: slow"));
    expect(store.log).toEqual(["==> Pouring python", "[stderr] Warning: slow"]);
    expect(store.installingId).toBe("python");
    expect(fake.toasts()).toEqual([]);
  });

  it("listens before it asks for the install, so an answer sent meanwhile arrives", async () => {
    const { store, fake } = await opened();
    fake.deps.runInstall.mockImplementation(async (id) => {
      fake.emit(outputEvent(id, "Terminal opened.", { done: true, openedInTerminal: true }));
    });
    await store.install(store.managers[0]);
    expect(fake.deps.subscribe.mock.invocationCallOrder[0]).toBeLessThan(
      fake.deps.runInstall.mock.invocationCallOrder[0],
    );
    expect(store.installingId).toBeNull();
    expect(store.awaitedId).toBe("homebrew");
    expect(store.log).toEqual(["Terminal opened."]);
  });

  it("shows a refused install and marks no row as installing", async () => {
    const { store, fake } = await opened();
    fake.deps.runInstall.mockRejectedValueOnce("Unknown manager: python");
    await store.install(store.managers[1]);
    expect(store.installingId).toBeNull();
    expect(fake.subscribed).toBe(false);
    expect(fake.toasts()).toEqual([
      { title: "Failed to start install", description: "Unknown manager: python", variant: "destructive" },
    ]);
  });

  it.each([
    ["on this page", false],
    ["after the page closed", true],
  ])("counts an install as work until the core says it ended, %s", async (_name, leave) => {
    const { store, fake } = await opened();
    await store.install(store.managers[1]);
    expect(screenWorkInProgress()).toBe(true);
    if (leave) store.dispose();
    fake.emit(outputEvent("python", "==> Pouring python"));
    expect(screenWorkInProgress()).toBe(true);
    fake.emit(outputEvent("python", "Install completed successfully.", { done: true }));
    expect(screenWorkInProgress()).toBe(false);
    expect(fake.subscribed).toBe(false);
    expect(fake.toasts()).toEqual(
      leave ? [] : [{ title: "Install completed", description: "Refresh to update status." }],
    );
  });

  it("counts no work once an install could not start", async () => {
    const { store, fake } = await opened();
    fake.deps.runInstall.mockRejectedValueOnce("Unknown manager: python");
    await store.install(store.managers[1]);
    expect(screenWorkInProgress()).toBe(false);
  });

  describe("waiting for a terminal install", () => {
    async function awaitingHomebrew() {
      const ctx = await opened();
      await ctx.store.install(ctx.store.managers[0]);
      ctx.fake.emit(outputEvent("homebrew", "Terminal opened.", { done: true, openedInTerminal: true }));
      ctx.fake.deps.toast.mockClear();
      ctx.fake.deps.detect.mockClear();
      return ctx;
    }

    it("polls every 5 s, ignores failures, and ends when the manager shows up", async () => {
      const { store, fake } = await awaitingHomebrew();
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1);
      expect(fake.deps.detect).not.toHaveBeenCalled();
      fake.deps.detect.mockRejectedValueOnce("busy");
      await vi.advanceTimersByTimeAsync(1);
      expect(fake.deps.detect).toHaveBeenCalledTimes(1);
      expect(store.detecting).toBe(false);

      fake.state.rows = [managerRow("homebrew", true, { path: "/x/brew" }), managerRow("python")];
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
      expect(store.awaitedId).toBeNull();
      expect(store.managers[0].installed).toBe(true);
      expect(fake.toasts()).toEqual([{ title: "Install completed", description: "Homebrew is now installed." }]);
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
      expect(fake.deps.detect).toHaveBeenCalledTimes(2);
    });

    it("stops silently after 15 minutes", async () => {
      const { store, fake } = await awaitingHomebrew();
      await vi.advanceTimersByTimeAsync(WAIT_LIMIT_MS);
      expect(fake.deps.detect).toHaveBeenCalledTimes(WAIT_LIMIT_MS / POLL_INTERVAL_MS);
      expect(store.awaitedId).toBe("homebrew");
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
      expect(store.awaitedId).toBeNull();
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 10);
      expect(fake.deps.detect).toHaveBeenCalledTimes(WAIT_LIMIT_MS / POLL_INTERVAL_MS);
      expect(fake.toasts()).toEqual([]);
    });

    it.each([
      ["shows up", true],
      ["is given up after 15 minutes", false],
    ])("counts as work a restart would lose until it %s", async (_, installs) => {
      const { store, fake } = await awaitingHomebrew();
      expect(screenWorkInProgress()).toBe(true);
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
      expect(screenWorkInProgress()).toBe(true);
      if (installs) fake.state.rows = [managerRow("homebrew", true), managerRow("python")];
      await vi.advanceTimersByTimeAsync(installs ? POLL_INTERVAL_MS : WAIT_LIMIT_MS);
      expect(store.awaitedId).toBeNull();
      expect(screenWorkInProgress()).toBe(false);
    });

    it("goes on quietly once the page closes, counting as work until the manager shows up", async () => {
      const { store, fake } = await awaitingHomebrew();
      store.dispose();
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
      expect(fake.deps.detect).toHaveBeenCalledTimes(3);
      expect(screenWorkInProgress()).toBe(true);
      fake.state.rows = [managerRow("homebrew", true), managerRow("python")];
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
      expect(screenWorkInProgress()).toBe(false);
      expect(store.managers[0].installed).toBe(false);
      expect(fake.toasts()).toEqual([]);
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
      expect(fake.deps.detect).toHaveBeenCalledTimes(4);
    });
  });

  it("copies the install command and opens install pages, reporting failures", async () => {
    const { store, fake } = await opened();
    await store.copyCommand(store.managers[1]);
    expect(fake.deps.copyText).toHaveBeenCalledWith("install python");
    fake.deps.copyText.mockRejectedValueOnce(new Error("denied"));
    await store.copyCommand(store.managers[1]);
    fake.deps.openInstallUrl.mockRejectedValueOnce("no opener");
    await store.openInstallPage(store.managers[1]);
    expect(fake.deps.openInstallUrl).toHaveBeenCalledWith("https://example.test/python");
    expect(fake.toasts()).toEqual([
      { title: "Copied to clipboard" },
      { title: "Failed to copy", variant: "destructive" },
      { title: "Failed to open", description: "no opener", variant: "destructive" },
    ]);
  });
});

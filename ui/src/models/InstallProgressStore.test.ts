import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "@/platform/bridge";
import { InstallProgressStore } from "./InstallProgressStore";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invoke);
const listenMock = vi.mocked(listen);

let handlers: Record<string, (payload: unknown) => void>;
const emit = (event: string, payload: unknown) => handlers[event](payload);
const progress = (payload: unknown) => emit("model:download-progress", payload);
const log = (payload: unknown) => emit("model:download-log", payload);

beforeEach(() => {
  handlers = {};
  invokeMock.mockReset().mockResolvedValue(null);
  listenMock.mockReset().mockImplementation(async (event, fn) => {
    handlers[event] = (payload) => fn({ event, payload });
    return () => {};
  });
});

describe("InstallProgressStore", () => {
  it("subscribes to the two events once, on the first install", () => {
    const store = new InstallProgressStore();
    expect(listenMock).not.toHaveBeenCalled();
    store.startInstall("a", "A");
    store.startInstall("b");
    store.ensureSubscribed();
    expect(listenMock.mock.calls.map(([event]) => event)).toEqual(["model:download-progress", "model:download-log"]);
  });

  it("lists installs in start order, each with its own progress", () => {
    const store = new InstallProgressStore();
    store.startInstall("b", "Bee");
    store.startInstall("a");
    progress({ modelId: "a", percent: 40 });
    progress({ model_id: "b", percent: 7 });
    progress({ modelId: "elsewhere", percent: 9 });
    expect(store.installing.map((i) => [i.modelId, i.modelName, i.percent])).toEqual([
      ["b", "Bee", 7],
      ["a", undefined, 40],
    ]);
    expect(store.installingCount).toBe(2);
    expect(store.isInstalling("elsewhere")).toBe(false);
  });

  it.each([
    ["a brew status", { percent: 0, status: "installing_via_brew" }, 0, "installing_via_brew"],
    ["no status", { percent: 55 }, 55, undefined],
    ["a percent as text", { percent: "55", status: "installing_via_pip" }, 0, "installing_via_pip"],
  ])("a progress event with %s replaces percent and status", (_name, payload, percent, status) => {
    const store = new InstallProgressStore();
    store.startInstall("m");
    progress({ modelId: "m", percent: 10, status: "installing_via_brew_cask" });
    progress({ modelId: "m", ...payload });
    expect(store.getInstallProgress("m")).toMatchObject({ percent, status });
  });

  it("clears a cancelling status on a progress event without status", async () => {
    const store = new InstallProgressStore();
    store.startInstall("m");
    await store.cancelInstall("m");
    expect(store.getInstallProgress("m")?.status).toBe("cancelling");
    expect(invokeMock).toHaveBeenCalledWith("models_cancel_download", { modelId: "m" });
    progress({ modelId: "m", percent: 60 });
    expect(store.getInstallProgress("m")?.status).toBeUndefined();
  });

  it("rejects a failed cancel and keeps the install", async () => {
    const store = new InstallProgressStore();
    store.startInstall("m");
    invokeMock.mockRejectedValueOnce("no such download");
    await expect(store.cancelInstall("m")).rejects.toBe("no such download");
    expect(store.getInstallProgress("m")?.status).toBe("cancelling");
  });

  it("keeps the last 5 non-empty output lines of tracked installs", () => {
    const store = new InstallProgressStore();
    store.startInstall("m");
    for (let n = 1; n <= 7; n++) {
      log({ modelId: "m", line: `line ${n}` });
      log({ modelId: "m", line: "" });
    }
    log({ modelId: "other", line: "x" });
    expect(store.getInstallProgress("m")?.logs).toEqual(["line 3", "line 4", "line 5", "line 6", "line 7"]);
  });

  it("a refused second install of the same id does not end tracking of the first", () => {
    const store = new InstallProgressStore();
    const first = store.startInstall("m", "M");
    progress({ modelId: "m", percent: 30 });
    const second = store.startInstall("m", "M");
    expect(store.getInstallProgress("m")?.percent).toBe(30);
    store.finishInstall("m", second);
    expect(store.isInstalling("m")).toBe(true);
    store.finishInstall("m", first);
    expect(store.isInstalling("m")).toBe(false);
  });

  it("ignores a stale token and removes without one", () => {
    const store = new InstallProgressStore();
    const old = store.startInstall("m");
    store.finishInstall("m", old);
    store.startInstall("m");
    store.finishInstall("m", old);
    expect(store.isInstalling("m")).toBe(true);
    store.finishInstall("m");
    expect(store.installing).toEqual([]);
  });

  it("starts fresh after an install has ended", () => {
    const store = new InstallProgressStore();
    store.startInstall("a");
    const t = store.startInstall("b");
    progress({ modelId: "b", percent: 90 });
    store.finishInstall("b", t);
    store.startInstall("b");
    expect(store.installing.map((i) => [i.modelId, i.percent])).toEqual([
      ["a", 0],
      ["b", 0],
    ]);
  });
});

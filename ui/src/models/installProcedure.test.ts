import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "@/platform/bridge";
import { InstallProgressStore } from "./InstallProgressStore";
import { runInstall } from "./installProcedure";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invoke);

beforeEach(() => {
  invokeMock.mockReset();
  vi.mocked(listen)
    .mockReset()
    .mockResolvedValue(() => {});
});

function setup(store = new InstallProgressStore()) {
  const calls: string[] = [];
  const opts = {
    entry: { modelId: "m", modelName: "Model M" },
    quant: { downloadUrl: "https://x/m.bin", fileName: "m.bin", quantId: "q4" },
    category: "speech",
    store,
    onSuccess: vi.fn(async () => {
      calls.push(`reload while installing=${store.isInstalling("m")}`);
    }),
    onRuntimeDep: vi.fn((dep: string) => calls.push(`dep ${dep}`)),
  };
  return { opts, calls, store };
}

describe("runInstall", () => {
  it("downloads the quant while tracked, then reloads and ends tracking", async () => {
    const { opts, calls, store } = setup();
    invokeMock.mockImplementation(async () => {
      calls.push(`download as ${store.getInstallProgress("m")?.modelName}`);
      return null;
    });
    await runInstall(opts);
    expect(invokeMock).toHaveBeenCalledWith("models_download", {
      input: { modelId: "m", downloadUrl: "https://x/m.bin", fileName: "m.bin", category: "speech", quantId: "q4" },
    });
    expect(calls).toEqual(["download as Model M", "reload while installing=true"]);
    expect(store.installing).toEqual([]);
  });

  it.each([
    ["cancelled", [], []],
    [new Error("Download CANCELLED"), [], []],
    ["RUNTIME_DEP_REQUIRED:demucs", ["dep demucs"], []],
    ["TTS_REQUIRED", ["dep kokoro-82m"], []],
    ["pip install x failed: exit 1", [], ["pip install x failed: exit 1"]],
    [new Error("Download failed: 404"), [], ["Download failed: 404"]],
  ])("a failure %j", async (failure, outcome, kept) => {
    const { opts, calls, store } = setup();
    invokeMock.mockRejectedValue(failure);
    await expect(runInstall(opts)).resolves.toBeUndefined();
    expect(calls).toEqual(outcome);
    expect(store.failed).toEqual(kept.map((text) => ({ modelId: "m", modelName: "Model M", text })));
    expect(opts.onSuccess).not.toHaveBeenCalled();
    expect(store.isInstalling("m")).toBe(false);
  });

  it("keeps a failure until it is dismissed or the model is installed again", async () => {
    const { opts, store } = setup();
    invokeMock.mockRejectedValueOnce("Download failed: 500");
    await runInstall(opts);
    expect(store.failureText("m")).toBe("Download failed: 500");
    store.dismissFailure("m");
    expect(store.failed).toEqual([]);

    invokeMock.mockRejectedValueOnce("Download failed: 500");
    await runInstall(opts);
    let failureDuringRetry: string | undefined = "not asked";
    invokeMock.mockImplementationOnce(async () => {
      failureDuringRetry = store.failureText("m");
      return null;
    });
    await runInstall(opts);
    expect(failureDuringRetry).toBeUndefined();
    expect(store.failed).toEqual([]);
  });

  it("sends a missing quant id as null", async () => {
    const { opts } = setup();
    invokeMock.mockResolvedValue(null);
    await runInstall({ ...opts, quant: { downloadUrl: "brew://ffmpeg", fileName: "ffmpeg", quantId: "" } });
    expect(invokeMock.mock.calls[0][1]).toMatchObject({ input: { quantId: null } });
  });

  it("a refused second install leaves the running one tracked", async () => {
    const { opts, store } = setup();
    store.startInstall("m", "Model M");
    invokeMock.mockRejectedValue("m is already installing");
    await runInstall(opts);
    expect(store.failureText("m")).toBe("m is already installing");
    expect(store.isInstalling("m")).toBe(true);
  });
});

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
    clearError: vi.fn(() => calls.push("clearError")),
    onSuccess: vi.fn(async () => {
      calls.push(`reload while installing=${store.isInstalling("m")}`);
    }),
    onRuntimeDep: vi.fn((dep: string) => calls.push(`dep ${dep}`)),
    onError: vi.fn((text: string) => calls.push(`error ${text}`)),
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
    expect(calls).toEqual(["clearError", "download as Model M", "reload while installing=true"]);
    expect(store.installing).toEqual([]);
  });

  it.each([
    ["cancelled", []],
    [new Error("Download CANCELLED"), []],
    ["RUNTIME_DEP_REQUIRED:demucs", ["dep demucs"]],
    ["TTS_REQUIRED", ["dep kokoro-82m"]],
    ["pip install x failed: exit 1", ["error pip install x failed: exit 1"]],
    [new Error("Download failed: 404"), ["error Download failed: 404"]],
  ])("a failure %j", async (failure, outcome) => {
    const { opts, calls, store } = setup();
    invokeMock.mockRejectedValue(failure);
    await expect(runInstall(opts)).resolves.toBeUndefined();
    expect(calls).toEqual(["clearError", ...outcome]);
    expect(opts.onSuccess).not.toHaveBeenCalled();
    expect(store.isInstalling("m")).toBe(false);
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
    expect(opts.onError).toHaveBeenCalledWith("m is already installing");
    expect(store.isInstalling("m")).toBe(true);
  });
});

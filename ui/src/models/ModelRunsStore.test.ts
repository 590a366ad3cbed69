import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "@/platform/bridge";
import { ModelRunsStore } from "./ModelRunsStore";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), callService: vi.fn() }));
const invokeMock = vi.mocked(invoke);
const listenMock = vi.mocked(listen);

let handlers: Record<string, (payload: unknown) => void>;
const progress = (payload: unknown) => handlers["model:run-progress"](payload);

beforeEach(() => {
  handlers = {};
  invokeMock.mockReset().mockResolvedValue({ status: "ignored" });
  listenMock.mockReset().mockImplementation(async (event, fn) => {
    handlers[event] = (payload) => fn({ event, payload });
    return () => {};
  });
});

async function started(store: ModelRunsStore, modelId = "m", files = ["/a.wav"]) {
  return store.startRunWithArgs("/root", modelId, files, ["-x"]);
}

describe("ModelRunsStore", () => {
  it("records the run before the command and sends the run id with it", async () => {
    const store = new ModelRunsStore();
    let seen: unknown;
    invokeMock.mockImplementation(async () => {
      seen = store.runs.map((r) => [r.status, r.progress, r.result, r.error]);
      return null;
    });
    const id = await store.startRunWithArgs("/root", "whisper", ["/a.wav", "/b.wav"], ["--lang", "en"]);
    expect(seen).toEqual([["running", [], null, null]]);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(invokeMock).toHaveBeenCalledWith(
      "models_run_tool",
      expect.objectContaining({
        storagePath: "/root",
        input: { modelId: "whisper", filePaths: ["/a.wav", "/b.wav"], args: ["--lang", "en"], runId: id },
      }),
    );
    expect(store.executions.get(id)).toMatchObject({ modelId: "whisper", filePaths: ["/a.wav", "/b.wav"] });
    expect(store.runningCount).toBe(1);
    expect(listenMock).toHaveBeenCalledTimes(1);
  });

  it.each([
    [null, ["/a"], "Select a folder first"],
    [undefined, ["/a"], "Select a folder first"],
    ["", ["/a"], "Select a folder first"],
    ["/root", [], "At least one file required"],
  ])("storage %o with files %o is refused with %s before anything is sent", async (root, files, text) => {
    const store = new ModelRunsStore();
    await expect(store.startRunWithArgs(root, "m", files, [])).rejects.toThrow(text);
    expect(invokeMock).not.toHaveBeenCalled();
    expect(store.runs).toEqual([]);
  });

  it("appends every message of its own runs and ends them on done or error", async () => {
    const store = new ModelRunsStore();
    const a = await started(store, "a");
    const b = await started(store, "b");
    progress({ runId: a, type: "start", message: "Starting" });
    progress({ runId: a, type: "warning", message: "Slow disk" });
    progress({ runId: "elsewhere", type: "done", message: "Completed", result: {} });
    progress({ runId: a, type: "done", message: "Completed", result: { status: "success", output_path: "/o.txt" } });
    progress({ runId: b, type: "step", message: "Loading" });
    progress({ runId: b, type: "error", message: "No module named 'x'" });

    expect(store.executions.get(a)).toMatchObject({
      status: "done",
      progress: ["Starting", "Slow disk", "Completed"],
      result: { status: "success", output_path: "/o.txt" },
      error: null,
    });
    expect(store.executions.get(b)).toMatchObject({
      status: "error",
      progress: ["Loading", "No module named 'x'"],
      result: null,
      error: "No module named 'x'",
    });
    expect(store.runs).toHaveLength(2);
    expect(store.runningCount).toBe(0);
  });

  it("lists newest first, per model and per file, and forgets dismissed runs", async () => {
    vi.spyOn(Date, "now").mockReturnValueOnce(100).mockReturnValueOnce(300).mockReturnValueOnce(200);
    const store = new ModelRunsStore();
    const old = await started(store, "m", ["/f", "/g"]);
    const newest = await started(store, "n", ["/f"]);
    const middle = await started(store, "m", ["/g"]);
    expect(store.runs.map((r) => r.runId)).toEqual([newest, middle, old]);
    expect(store.getRunsForModel("m").map((r) => r.runId)).toEqual([middle, old]);
    expect(store.getRunsForFile("/f").map((r) => r.runId)).toEqual([newest, old]);
    expect(store.getRunsForFile("/").map((r) => r.runId)).toEqual([]);

    store.dismissRun(newest);
    expect(store.getRunsForFile("/f").map((r) => r.runId)).toEqual([old]);
    progress({ runId: newest, type: "error", message: "late" });
    expect(store.runs).toHaveLength(2);
  });

  it("ends a run as failed when the command rejects without an error event, and rejects with the same text", async () => {
    const store = new ModelRunsStore();
    invokeMock.mockRejectedValueOnce("RUNTIME_DEP_REQUIRED:kokoro");
    await expect(started(store)).rejects.toBe("RUNTIME_DEP_REQUIRED:kokoro");
    expect(store.runs[0]).toMatchObject({ status: "error", error: "RUNTIME_DEP_REQUIRED:kokoro", progress: [] });
    expect(store.runningCount).toBe(0);
  });

  it("keeps the error event's text when the command rejects afterwards", async () => {
    const store = new ModelRunsStore();
    invokeMock.mockImplementationOnce(async (_cmd, args) => {
      const runId = (args as { input: { runId: string } }).input.runId;
      progress({ runId, type: "error", message: "Tool crashed" });
      throw new Error("exit 1");
    });
    await expect(started(store)).rejects.toThrow("exit 1");
    expect(store.runs[0]).toMatchObject({ status: "error", error: "Tool crashed" });
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import { reaction } from "mobx";
import { listen } from "@/platform/bridge";
import { CliRunStore, LIVE_OUTPUT_LIMIT } from "./CliRunStore";

vi.mock("@/platform/bridge", () => ({ listen: vi.fn() }));
const listenMock = vi.mocked(listen);

let emit: (payload: unknown) => void;
let unlisten: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  emit = () => {
    throw new Error("not subscribed");
  };
  unlisten = vi.fn<() => void>();
  listenMock.mockReset().mockImplementation(async (event, fn) => {
    expect(event).toBe("tool:cli-output");
    emit = (payload) => fn({ event, payload });
    return unlisten;
  });
});

async function started(runId = "run-1") {
  const store = new CliRunStore();
  await store.startRun("  session-a ", runId, "cli_exec", "ls -la");
  return store;
}

describe("CliRunStore", () => {
  it("subscribes once and answers every caller the same setup until disposed", async () => {
    const store = new CliRunStore();
    const first = store.ensureSubscribed();
    expect(store.ensureSubscribed()).toBe(first);
    await store.startRun("s", "r1", "cli_exec", "ls");
    await store.startRun("s", "r2", "cli_exec", "ls");
    expect(listenMock).toHaveBeenCalledTimes(1);

    store.dispose();
    expect(unlisten).toHaveBeenCalledTimes(1);
    await store.ensureSubscribed();
    expect(listenMock).toHaveBeenCalledTimes(2);
  });

  it("ends a subscription that completes after dispose", async () => {
    const store = new CliRunStore();
    const ready = store.ensureSubscribed();
    store.dispose();
    await ready;
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("starts a run only once subscribed, with the session id trimmed", async () => {
    const store = new CliRunStore();
    const start = store.startRun("  session-a ", "run-1", "cli_exec", "ls -la");
    expect(store.liveToolLog).toBeNull();
    await start;
    expect(store.activeSessionId).toBe("session-a");
    expect(store.activeRunId).toBe("run-1");
    expect(store.liveToolLog).toMatchObject({ name: "cli_exec", command: "ls -la", result: "", truncated: false });

    await store.startRun("   ", "run-2", "python_exec", "python3");
    expect(store.activeSessionId).toBeNull();
    expect(store.liveToolLog).toMatchObject({ name: "python_exec", result: "" });
  });

  it("still shows the run when the subscription fails", async () => {
    listenMock.mockReset().mockRejectedValueOnce(new Error("no shell"));
    const store = new CliRunStore();
    await store.startRun("s", "run-1", "cli_exec", "ls");
    expect(store.activeRunId).toBe("run-1");
  });

  it("appends the active run's chunks of both streams in arrival order, observed once per frame", async () => {
    const store = await started();
    const seen: string[] = [];
    const stop = reaction(
      () => store.liveToolLog?.result,
      (r) => seen.push(r ?? ""),
    );
    const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
    emit({ runId: "run-1", stream: "stdout", chunk: "one\n" });
    emit({ runId: "run-1", stream: "stderr", chunk: "warn\n" });
    emit({ runId: "run-1", stream: "stdout" });
    await frame();
    emit({ runId: "run-1", stream: "stdout", chunk: "two" });
    await frame();
    stop();
    expect(store.liveToolLog?.result).toBe("one\nwarn\ntwo");
    expect(seen).toEqual(["one\nwarn\n", "one\nwarn\ntwo"]);
  });

  it.each([
    ["another run", { runId: "run-0", stream: "stdout", chunk: "x" }],
    ["no run id", { stream: "stdout", chunk: "x" }],
    ["an empty run id", { runId: "", stream: "stdout", chunk: "x" }],
    ["no payload", null],
  ])("ignores output of %s", async (_name, payload) => {
    const store = await started();
    emit(payload);
    expect(store.liveToolLog?.result).toBe("");
  });

  it("replaces the run on a second start; the first one's output no longer counts", async () => {
    const store = await started("run-1");
    emit({ runId: "run-1", stream: "stdout", chunk: "old" });
    await store.startRun("s", "run-2", "python_exec", "python3");
    emit({ runId: "run-1", stream: "stdout", chunk: "late" });
    emit({ runId: "run-2", stream: "stdout", chunk: "new" });
    expect(store.liveToolLog).toMatchObject({ name: "python_exec", result: "new" });
  });

  it("ends only the active run, and adds nothing after it ended", async () => {
    const store = await started("run-1");
    const live = store.liveToolLog!;
    store.endRun("run-0");
    expect(store.activeRunId).toBe("run-1");

    emit({ runId: "run-1", stream: "stdout", chunk: "done" });
    store.endRun("run-1");
    expect([store.activeSessionId, store.activeRunId, store.liveToolLog]).toEqual([null, null, null]);
    emit({ runId: "run-1", stream: "stdout", chunk: " more" });
    expect(live.result).toBe("done");
  });

  it("keeps only the last mebibyte of output and notes the cut", async () => {
    const store = await started();
    const chunk = (i: number) => `${String(i).padStart(6, "0")}:${"x".repeat(4089)}\n`;
    let all = "";
    let i = 0;
    while (all.length <= LIVE_OUTPUT_LIMIT) {
      all += chunk(i);
      emit({ runId: "run-1", stream: "stdout", chunk: chunk(i++) });
    }
    expect(store.liveToolLog?.result).toBe(all.slice(-LIVE_OUTPUT_LIMIT));
    expect(store.liveToolLog?.truncated).toBe(true);

    // Far past the limit, through several cuts, the newest text is still all there.
    for (let n = 0; n < 600; n++) {
      all += chunk(i);
      emit({ runId: "run-1", stream: "stdout", chunk: chunk(i++) });
    }
    const result = store.liveToolLog!.result;
    expect(result.length).toBe(LIVE_OUTPUT_LIMIT);
    expect(result).toBe(all.slice(-LIVE_OUTPUT_LIMIT));
  });

  it("does not cut output at the limit itself", async () => {
    const store = await started();
    emit({ runId: "run-1", stream: "stdout", chunk: "a".repeat(LIVE_OUTPUT_LIMIT) });
    expect(store.liveToolLog).toMatchObject({ truncated: false });
    expect(store.liveToolLog?.result.length).toBe(LIVE_OUTPUT_LIMIT);
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/platform/bridge";
import { WORKFLOW_CHANGED, WorkflowChanged, workflowRunner, type StepProgress } from "./runner";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invoke);

type Args = { stepIndex?: number; inputs?: Record<string, unknown> } & Record<string, unknown>;
const calls = () => invokeMock.mock.calls.map(([cmd, args]) => ({ cmd, ...(args as Args) }));

/** The step commands answer in turn: a text, or an Error that rejects. */
function steps(...answers: (string | Error)[]) {
  invokeMock.mockImplementation(async (_cmd, args) => {
    const answer = answers[(args as Args).stepIndex ?? 0];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
}

const stepResult = (outputs: unknown) => JSON.stringify({ execution_log: {}, result: {}, step_outputs: outputs });

function track() {
  const progress: string[] = [];
  const statuses: string[] = [];
  const onProgress = ({ index, status }: StepProgress) => {
    progress.push(`${index}:${status}`);
    statuses[index] = status;
  };
  return { progress, statuses, onProgress };
}

/** The document shown: `count` steps, read as "d". */
const shown = (count: number) => ({
  steps: Array.from({ length: count }, () => ({ tool: "t", run_kind: "cli" as const, summary: "", ui: null })),
  digest: "d",
});
const noReload = async () => {};

beforeEach(() => {
  invokeMock.mockReset();
});

describe("the workflow runner", () => {
  it("runs step by step, carrying each object of outputs into the next step's inputs", async () => {
    steps(
      stepResult({ step0: { outPath: "/p/a" } }),
      stepResult(["a", "list"]),
      stepResult({ step0: { outPath: "/p/b" }, step2: {} }),
    );
    const run = workflowRunner("/p/.corvane", noReload);
    const { progress, onProgress } = track();
    const text = await run("s", "w", shown(3), ["/p/in.txt"], { size: 3 }, onProgress);

    expect(calls().map((c) => c.inputs)).toEqual([
      { fileNames: ["/p/in.txt"], size: 3 },
      { fileNames: ["/p/in.txt"], size: 3, previous_outputs: { step0: { outPath: "/p/a" } } },
      // A list of outputs leaves what was carried unchanged.
      { fileNames: ["/p/in.txt"], size: 3, previous_outputs: { step0: { outPath: "/p/a" } } },
    ]);
    expect(calls()[0]).toEqual({
      cmd: "workflow_run_step",
      storagePath: "/p/.corvane",
      sessionId: "s",
      workflowId: "w",
      stepIndex: 0,
      inputs: { fileNames: ["/p/in.txt"], size: 3 },
      digest: "d",
    });
    expect(progress).toEqual(["0:running", "0:done", "1:running", "1:done", "2:running", "2:done"]);
    const report = JSON.parse(text);
    expect(Object.keys(report)).toEqual(["ok", "execution_mode", "workflow_id", "steps_run", "step_results"]);
    expect(report).toMatchObject({ ok: true, execution_mode: "sequential", workflow_id: "w", steps_run: 3 });
    expect(report.step_results[2].step_outputs).toEqual({ step0: { outPath: "/p/b" }, step2: {} });
  });

  it("stops at a failing step with the failure report of the steps before it", async () => {
    steps(stepResult({}), new Error("workflow step 1 failed: exit_code 1"), stepResult({}));
    const { statuses, onProgress } = track();
    const failure = await workflowRunner("/p", noReload)("s", "w", shown(3), [], undefined, onProgress).catch(
      (e: Error) => e,
    );

    expect(statuses).toEqual(["done", "failed"]);
    expect(calls()).toHaveLength(2);
    // Without files and parameters there are no inputs to send.
    expect(calls().map((c) => c.inputs)).toEqual([undefined, { previous_outputs: {} }]);
    const report = JSON.parse((failure as Error).message);
    expect(Object.keys(report)).toEqual(["ok", "failed_step_index", "error", "partial_steps"]);
    expect(report).toMatchObject({ ok: false, failed_step_index: 1, error: "workflow step 1 failed: exit_code 1" });
    expect(report.partial_steps).toHaveLength(1);
  });

  it("counts an answer that is not JSON as the step's failure", async () => {
    steps("not json");
    const failure = await workflowRunner("/p", noReload)("s", "w", shown(1), ["/f"], undefined, () => {}).catch(
      (e: Error) => e,
    );
    expect(JSON.parse((failure as Error).message)).toMatchObject({ failed_step_index: 0, partial_steps: [] });
  });

  it("runs the whole workflow at once when no steps are known, marking steps from the report", async () => {
    invokeMock.mockResolvedValueOnce(JSON.stringify({ ok: true, steps_run: 2, step_results: [] }));
    const { progress, onProgress } = track();
    await workflowRunner("/p", noReload, () => 1234)("s", "w", shown(0), ["/f"], undefined, onProgress);
    expect(calls()).toEqual([
      {
        cmd: "workflow_run",
        storagePath: "/p",
        sessionId: "s",
        workflowId: "w",
        inputs: { fileNames: ["/f"] },
        runId: "workflow-run-1234",
        digest: "d",
      },
    ]);
    expect(progress).toEqual(["0:done", "1:done"]);

    const report = JSON.stringify({ error: "boom", failed_step_index: 1, ok: false, partial_steps: [] });
    invokeMock.mockRejectedValueOnce(report);
    const failed = track();
    await expect(workflowRunner("/p", noReload)("s", "w", shown(0), [], undefined, failed.onProgress)).rejects.toBe(
      report,
    );
    expect(failed.statuses).toEqual(["done", "failed"]);
  });

  it.each([
    ["a step", 3, () => steps(stepResult({}), new Error(WORKFLOW_CHANGED))],
    ["a whole run", 0, () => invokeMock.mockRejectedValueOnce(WORKFLOW_CHANGED)],
  ])("reads the workflow anew when the core finds it changed during %s", async (_what, count, answer) => {
    answer();
    const reload = vi.fn(async () => {});
    const { statuses, onProgress } = track();
    const failure = await workflowRunner("/p", reload)("s", "w", shown(count), [], undefined, onProgress).catch(
      (e: Error) => e,
    );
    expect(failure).toBeInstanceOf(WorkflowChanged);
    expect(reload).toHaveBeenCalledWith("s", "w");
    expect(calls()).toHaveLength(count === 0 ? 1 : 2);
    // The refused step is not marked failed: the steps shown next are others.
    expect(statuses).not.toContain("failed");
  });

  it("refuses to run without a storage path", async () => {
    await expect(workflowRunner(null, noReload)("s", "w", shown(1), [], undefined, () => {})).rejects.toThrow(
      "Storage path not set",
    );
    expect(invokeMock).not.toHaveBeenCalled();
  });
});

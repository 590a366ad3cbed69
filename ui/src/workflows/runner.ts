// Runs a saved workflow on the selected files: one step at a time, each step's outputs
// carried into the next step's inputs, or as one whole run when no steps are known.
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import type { WorkflowDocumentOut } from "@/platform/types";
import type { ParamValues } from "./runPanelLogic";

export interface StepProgress {
  index: number;
  status: "running" | "done" | "failed";
}

/** The core's refusal of a run whose workflow file changed since its steps were shown. */
export const WORKFLOW_CHANGED =
  "The workflow changed since its steps were shown. Check the steps shown now and press Run again.";

/** A run refused because the workflow changed: its document was read anew, and nothing of the new one ran. */
export class WorkflowChanged extends Error {}

/** The steps shown by the panel: only these run. */
export type ShownWorkflow = Pick<WorkflowDocumentOut, "steps" | "digest">;

export type RunAll = (
  sessionId: string,
  workflowId: string,
  shown: ShownWorkflow,
  files: string[],
  params: ParamValues | undefined,
  onProgress: (p: StepProgress) => void,
) => Promise<string>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The run inputs: `fileNames` when there are files, then every set parameter. */
export function runInputs(files: readonly string[], params: ParamValues | undefined): Record<string, unknown> {
  const inputs: Record<string, unknown> = {};
  if (files.length > 0) inputs.fileNames = [...files];
  for (const [name, value] of Object.entries(params ?? {})) {
    if (value !== undefined) inputs[name] = value;
  }
  return inputs;
}

/** A copy of the inputs as they are now; nothing when they are empty. */
const orNothing = (inputs: Record<string, unknown>) => (Object.keys(inputs).length > 0 ? { ...inputs } : undefined);

async function wholeRun(
  storagePath: string,
  sessionId: string,
  workflowId: string,
  digest: string,
  inputs: Record<string, unknown>,
  onProgress: (p: StepProgress) => void,
  now: () => number,
): Promise<string> {
  try {
    const answer = await commands.workflowRun({
      storagePath,
      sessionId,
      workflowId,
      inputs: orNothing(inputs),
      runId: `workflow-run-${now()}`,
      digest,
    });
    const text = answer ?? "";
    try {
      const report: unknown = JSON.parse(text);
      const run = isObject(report) && typeof report.steps_run === "number" ? report.steps_run : 0;
      for (let i = 0; i < run; i++) onProgress({ index: i, status: "done" });
    } catch {
      // Not a report: nothing to mark.
    }
    return text;
  } catch (e) {
    try {
      const report: unknown = JSON.parse(errorText(e));
      const failed = isObject(report) ? report.failed_step_index : undefined;
      if (typeof failed === "number" && failed >= 0) {
        for (let i = 0; i < failed; i++) onProgress({ index: i, status: "done" });
        onProgress({ index: failed, status: "failed" });
      }
    } catch {
      // The core's plain error text.
    }
    throw e;
  }
}

/**
 * The runner for the workflows of one storage root. Every call of the core carries the
 * digest of the document shown; when the core answers that the file changed, `reload`
 * reads the workflow anew (so the panel shows the new steps) and the run fails with
 * `WorkflowChanged`.
 */
export function workflowRunner(
  storagePath: string | null,
  reload: (sessionId: string, workflowId: string) => Promise<unknown>,
  now: () => number = Date.now,
): RunAll {
  const changed = async (sessionId: string, workflowId: string, message: string, cause: unknown) => {
    await reload(sessionId, workflowId);
    return new WorkflowChanged(message, { cause });
  };
  return async (sessionId, workflowId, shown, files, params, onProgress) => {
    if (storagePath === null || storagePath.trim() === "") throw new Error("Storage path not set");
    const inputs = runInputs(files, params);
    const count = shown.steps.length;
    if (count === 0) {
      try {
        return await wholeRun(storagePath, sessionId, workflowId, shown.digest, inputs, onProgress, now);
      } catch (e) {
        if (errorText(e) === WORKFLOW_CHANGED) throw await changed(sessionId, workflowId, WORKFLOW_CHANGED, e);
        throw e;
      }
    }

    const results: unknown[] = [];
    for (let index = 0; index < count; index++) {
      onProgress({ index, status: "running" });
      let step: unknown;
      try {
        const answer = await commands.workflowRunStep({
          storagePath,
          sessionId,
          workflowId,
          stepIndex: index,
          inputs: orNothing(inputs),
          digest: shown.digest,
        });
        step = JSON.parse(answer);
      } catch (e) {
        const error = errorText(e);
        const report = JSON.stringify({ ok: false, failed_step_index: index, error, partial_steps: results });
        if (error === WORKFLOW_CHANGED) throw await changed(sessionId, workflowId, report, e);
        onProgress({ index, status: "failed" });
        throw new Error(report, { cause: e });
      }
      const outputs = isObject(step) ? step.step_outputs : undefined;
      if (isObject(outputs)) {
        const previous = isObject(inputs.previous_outputs) ? inputs.previous_outputs : {};
        inputs.previous_outputs = { ...previous, ...outputs };
      }
      results.push(step);
      onProgress({ index, status: "done" });
    }
    return JSON.stringify({
      ok: true,
      execution_mode: "sequential",
      workflow_id: workflowId,
      steps_run: count,
      step_results: results,
    });
  };
}

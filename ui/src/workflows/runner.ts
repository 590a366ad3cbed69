// Runs a saved workflow on the selected files: one step at a time, each step's outputs
// carried into the next step's inputs, or as one whole run when no steps are known.
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import type { ParamValues } from "./runPanelLogic";

export interface StepProgress {
  index: number;
  status: "running" | "done" | "failed";
}

export type RunAll = (
  sessionId: string,
  workflowId: string,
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
 * The runner for the workflows of one storage root. `stepCount` tells how many steps
 * the cached document of a workflow has (0 when none is cached).
 */
export function workflowRunner(
  storagePath: string | null,
  stepCount: (sessionId: string, workflowId: string) => number,
  now: () => number = Date.now,
): RunAll {
  return async (sessionId, workflowId, files, params, onProgress) => {
    if (storagePath === null || storagePath.trim() === "") throw new Error("Storage path not set");
    const inputs = runInputs(files, params);
    const count = stepCount(sessionId, workflowId);
    if (count === 0) return wholeRun(storagePath, sessionId, workflowId, inputs, onProgress, now);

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
        });
        step = JSON.parse(answer);
      } catch (e) {
        onProgress({ index, status: "failed" });
        throw new Error(
          JSON.stringify({ ok: false, failed_step_index: index, error: errorText(e), partial_steps: results }),
          { cause: e },
        );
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

// What a saved workflow's step runs, read from the core's record of it: shown by the
// workflows' run panel and by the chat's approval card of a workflow run.
import type { WorkflowStepOut } from "@/platform/types";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/**
 * What the step runs, as the core reports it beside the summary: the command line of a
 * shell step, the code of a Python step; null when the record does not say.
 */
export function stepRunText(step: WorkflowStepOut): string | null {
  const run = (step as { run?: unknown }).run;
  if (!isObject(run)) return null;
  if (typeof run.code === "string") return run.code.trim() === "" ? null : run.code;
  if (typeof run.command !== "string") return null;
  const args = Array.isArray(run.args) ? run.args.filter((a): a is string => typeof a === "string") : [];
  const line = [run.command, ...args].join(" ").trim();
  return line === "" ? null : line;
}

// The workflow plans of a `build_workflows` result as the chat shows them: the plans or
// why there are none, a line per step, and each step's state from the runs that followed
// in the same chat.
import type { ChatItem } from "./ChatSessionStore";

export interface WorkflowPlan {
  id: string;
  label: string;
  steps: unknown[];
  description?: string;
  tags?: string[];
  ui?: Record<string, unknown>;
}

export type PlanParse = { kind: "plans"; plans: WorkflowPlan[] } | { kind: "error"; title: string; detail: string };

export type PlanStepStatus = "pending" | "active" | "done" | "failed";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const trimmed = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

const RESULT_CUT = 4000;

function planOf(v: unknown): WorkflowPlan | null {
  if (!isObject(v)) return null;
  const id = trimmed(v.id);
  if (id === "") return null;
  const plan: WorkflowPlan = { id, label: trimmed(v.label) || id, steps: Array.isArray(v.steps) ? v.steps : [] };
  const description = trimmed(v.description);
  if (description !== "") plan.description = description;
  if (Array.isArray(v.tags)) {
    const tags = v.tags.filter((t): t is string => typeof t === "string" && t.trim() !== "");
    if (tags.length > 0) plan.tags = tags;
  }
  if (isObject(v.ui)) plan.ui = v.ui;
  return plan;
}

export function parsePlanResult(result: unknown): PlanParse {
  const text = typeof result === "string" ? result : "";
  if (text.trim() === "") return { kind: "error", title: "Workflow plan", detail: "No result data from the tool." };
  let parsed: unknown;
  let readable = true;
  try {
    parsed = JSON.parse(text);
  } catch {
    readable = false;
  }
  if (readable && isObject(parsed)) {
    const plans = (Array.isArray(parsed.workflows) ? parsed.workflows : [])
      .map(planOf)
      .filter((p): p is WorkflowPlan => p !== null);
    if (plans.length > 0) return { kind: "plans", plans };
    if (parsed.ok === false) {
      const why =
        typeof parsed.error === "string"
          ? parsed.error
          : typeof parsed.message === "string"
            ? parsed.message
            : "Saving the workflow failed.";
      return { kind: "error", title: "Workflow not saved", detail: why };
    }
  }
  const detail = text.length > RESULT_CUT ? `${text.slice(0, RESULT_CUT)}…` : text;
  return { kind: "error", title: "Could not read workflow plan", detail: detail || "Unexpected empty response." };
}

/** "{label} ({id}) {n} step(s)" of every plan, joined by " · ". */
export function planSummary(plans: readonly WorkflowPlan[]): string {
  return plans.map((p) => `${p.label} (${p.id}) ${p.steps.length} step(s)`).join(" · ");
}

const cut = (text: string, limit: number, keep: number) => (text.length > limit ? `${text.slice(0, keep)}…` : text);

function commandText(command: unknown, args: unknown): string {
  const parts = [trimmed(command)];
  if (Array.isArray(args)) parts.push(...args.filter((a): a is string => typeof a === "string"));
  return parts.join(" ").trim();
}

const lineCount = (code: string) => code.split("\n").length;

/** One line for a step of a plan, in the current shape (tool and run) or the older one (type). */
export function planStepText(step: unknown): string {
  if (!isObject(step)) return "Step";
  if (typeof step.tool === "string" && isObject(step.run)) {
    const label = trimmed(step.label);
    if (label !== "") return label;
    const tool = step.tool.trim();
    const run = step.run;
    if (run.kind === "python") {
      const code = trimmed(run.code);
      const what = code !== "" ? `Python (${lineCount(code)} lines)` : "Python";
      return tool !== "" ? `${tool} · ${what}` : what;
    }
    const line = cut(commandText(run.command, run.args), 56, 53);
    if (tool !== "") return `${tool}: ${line || "CLI"}`;
    return line || "CLI";
  }
  const type = step.type;
  if (type === "python") {
    const code = trimmed(step.code);
    return code !== "" ? `Python (${lineCount(code)} lines)` : "Python";
  }
  if (type === "cli") {
    const line = commandText(step.command, step.args);
    return line === "" ? "CLI" : cut(line, 72, 69);
  }
  if (typeof type === "string") return type;
  return "Step";
}

const EXECUTION_LINE = /^workflow_execution \[(.*)\] full run$/i;

/** The plan a `workflow_execution` entry runs: its input's id, else the id in its display line. */
function executedWorkflowId(item: ChatItem): string {
  const input = isObject(item.input) ? item.input : {};
  const id = trimmed(input.workflow_id);
  if (id !== "") return id;
  const match = EXECUTION_LINE.exec(typeof item.command === "string" ? item.command : "");
  return match ? match[1].trim() : "";
}

/** A run's report; the chat stores a failed run as "Error: " and the core's report. */
function runReport(result: unknown): Record<string, unknown> | null {
  if (typeof result !== "string") return null;
  for (const text of [result, result.startsWith("Error: ") ? result.slice("Error: ".length) : null]) {
    if (text === null) continue;
    try {
      const parsed: unknown = JSON.parse(text);
      return isObject(parsed) ? parsed : null;
    } catch {
      // try the next reading
    }
  }
  return null;
}

const isBuildLog = (item: ChatItem) => item.type === "toolLog" && item.name === "build_workflows";

/** Whether an earlier entry of the timeline saved plans too. */
export function isUpdatedPlan(timeline: readonly ChatItem[], index: number): boolean {
  return timeline.slice(0, Math.max(0, index)).some(isBuildLog);
}

/**
 * The state of every step of every plan (by plan id), from the `workflow_execution`
 * entries after `index` up to the next saved plan. Without a timeline every step is pending.
 */
export function planStepStatuses(
  plans: readonly WorkflowPlan[],
  timeline?: readonly ChatItem[],
  index?: number,
): Map<string, PlanStepStatus[]> {
  const running = new Set<string>();
  const done = new Map<string, Set<number>>();
  const failed = new Map<string, Set<number>>();
  const byId = new Map(plans.map((p) => [p.id, p]));
  const mark = (into: Map<string, Set<number>>, id: string, step: number) => {
    if (!into.has(id)) into.set(id, new Set());
    into.get(id)!.add(step);
  };

  if (timeline && index !== undefined) {
    for (const item of timeline.slice(index + 1)) {
      if (isBuildLog(item)) break;
      if (item.name !== "workflow_execution" || (item.type !== "tool" && item.type !== "toolLog")) continue;
      const id = executedWorkflowId(item);
      const plan = byId.get(id);
      if (!plan) continue;
      if (item.type === "tool") {
        running.add(id);
        continue;
      }
      running.delete(id);
      const report = runReport(item.result);
      if (report === null) continue;
      if (report.ok === true) {
        plan.steps.forEach((_, i) => mark(done, id, i));
      } else if (typeof report.failed_step_index === "number") {
        const at = report.failed_step_index;
        if (Number.isInteger(at) && at >= 0 && at < plan.steps.length) {
          for (let i = 0; i < at; i++) mark(done, id, i);
          mark(failed, id, at);
        }
      }
    }
  }

  const out = new Map<string, PlanStepStatus[]>();
  for (const plan of plans) {
    out.set(
      plan.id,
      plan.steps.map((_, i) => {
        if (i === 0 && running.has(plan.id)) return "active";
        if (done.get(plan.id)?.has(i)) return "done";
        if (failed.get(plan.id)?.has(i)) return "failed";
        return "pending";
      }),
    );
  }
  return out;
}

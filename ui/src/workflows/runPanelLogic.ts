// What the workflow run panel derives from a workflow document and a run's result:
// parameter fields and values, step labels, and the result view.
import type { WorkflowDocumentOut } from "@/platform/types";

export type StepStatus = "idle" | "running" | "done" | "failed";
export type RunOutcome = "success" | "failure";
export type ParamValues = Record<string, unknown>;
/** A named parameter's spec as the workflow gives it (an object with title, description, type, default). */
export type ParamSpecs = Map<string, unknown>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function addProperties(into: ParamSpecs, ui: unknown, schema: "input_schema" | "output_schema") {
  if (!isObject(ui)) return;
  const s = ui[schema];
  if (!isObject(s) || !isObject(s.properties)) return;
  for (const [name, spec] of Object.entries(s.properties)) into.set(name, spec);
}

/** Input and output specs from the workflow's `ui`, then each step's; a later name replaces an earlier spec. */
export function parameterSpecs(workflow: WorkflowDocumentOut): { inputSpecs: ParamSpecs; outputSpecs: ParamSpecs } {
  const inputSpecs: ParamSpecs = new Map();
  const outputSpecs: ParamSpecs = new Map();
  const sources = [workflow.ui, ...(workflow.steps ?? []).map((s) => s.ui)];
  for (const ui of sources) {
    addProperties(inputSpecs, ui, "input_schema");
    addProperties(outputSpecs, ui, "output_schema");
  }
  return { inputSpecs, outputSpecs };
}

/** Every spec's default, input specs first, so that an output default wins. */
export function defaultParameterValues(inputSpecs: ParamSpecs, outputSpecs: ParamSpecs): ParamValues {
  const values: ParamValues = {};
  for (const specs of [inputSpecs, outputSpecs]) {
    for (const [name, spec] of specs) {
      if (isObject(spec) && "default" in spec) values[name] = spec.default;
    }
  }
  return values;
}

/**
 * The set values of the named parameters; undefined when there are none. A number box the user
 * emptied (null) sends the default its placeholder shows, or nothing without one.
 */
export function collectParameters(
  values: ParamValues,
  inputSpecs: ParamSpecs,
  outputSpecs: ParamSpecs,
): ParamValues | undefined {
  const defaults = defaultParameterValues(inputSpecs, outputSpecs);
  const out: ParamValues = {};
  for (const specs of [inputSpecs, outputSpecs]) {
    for (const name of specs.keys()) {
      const value = values[name] === null ? defaults[name] : values[name];
      if (value !== undefined) out[name] = value;
    }
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

export interface ParamField {
  name: string;
  label: string;
  description: string | null;
  type: string;
  default: unknown;
}

export function paramField(name: string, spec: unknown): ParamField {
  const s = isObject(spec) ? spec : {};
  const trimmed = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);
  return {
    name,
    label: trimmed(s.title) ?? name,
    description: trimmed(s.description),
    type: typeof s.type === "string" ? s.type.toLowerCase() : "string",
    default: s.default,
  };
}

/** A number box's text as a value: null for an emptied box, which shows empty (the default as its placeholder). */
export function numberFieldValue(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isNaN(n) ? null : n;
}

/** What a parameter's box shows: its value, else its default; an emptied box shows nothing. */
export function shownParameterValue(value: unknown, field: ParamField): string {
  const shown = value === undefined ? field.default : value;
  return shown === undefined || shown === null ? "" : String(shown);
}

const LABEL_LIMIT = 96;
const LABEL_KEEP = 93;

/** The step's summary on one line, at most 96 characters; "Step" when empty. */
export function runStepLabel(summary: unknown): string {
  const text = typeof summary === "string" ? summary.replace(/\s+/g, " ").trim() : "";
  if (text === "") return "Step";
  return text.length > LABEL_LIMIT ? `${text.slice(0, LABEL_KEEP)}…` : text;
}

/** Whether a text names a file: "/" or "\" in it, or a drive letter, a colon and a slash. */
export function isPathLike(value: string): boolean {
  const t = value.trim();
  if (t === "") return false;
  return t.includes("/") || t.includes("\\") || /^[A-Za-z]:[\\/]/.test(t);
}

function collectPaths(value: unknown, into: string[]) {
  if (!isObject(value)) return;
  for (const v of Object.values(value)) {
    if (typeof v === "string") {
      const t = v.trim();
      if (isPathLike(t) && !into.includes(t)) into.push(t);
    } else if (isObject(v)) {
      collectPaths(v, into);
    }
  }
}

/** The paths in the last step's `step_outputs`, searched through nested objects but not lists. */
export function outputPathsOf(result: unknown): string[] {
  if (!isObject(result) || !Array.isArray(result.step_results)) return [];
  const last = result.step_results[result.step_results.length - 1];
  if (!isObject(last)) return [];
  const paths: string[] = [];
  collectPaths(last.step_outputs, paths);
  return paths;
}

function parse(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export interface ResultView {
  outcome: RunOutcome;
  /** The failure's message (failure only). */
  message: string;
  paths: string[];
  rawText: string;
}

export function resultView(outcome: RunOutcome, raw: string): ResultView {
  const parsed = parse(raw);
  const rawText = parsed.ok ? JSON.stringify(parsed.value, null, 2) : raw;
  if (outcome === "success") {
    return { outcome, message: "", paths: parsed.ok ? outputPathsOf(parsed.value) : [], rawText };
  }
  const v = parsed.ok ? parsed.value : null;
  const message = isObject(v) && v.ok === false && typeof v.error === "string" ? v.error : raw;
  return { outcome, message, paths: [], rawText };
}

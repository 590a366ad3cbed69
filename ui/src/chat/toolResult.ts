// Reading tool result texts and tool inputs for the chat's tool cards.

/** A tool result as the cards show it; absent fields were not in the result. */
export interface ParsedToolResult {
  exitCode?: number;
  stdoutLines: string[];
  stderrLines: string[];
  /** The command a workflow step really ran, placeholders filled. */
  resolvedLine?: string;
  /** The values the placeholders were filled with, as indented JSON. */
  placeholderValues?: string;
  /** The whole text trimmed, when it is not JSON (or is the JSON null). */
  rawText?: string;
}

export interface ResolvedInvocation {
  resolvedLine?: string;
  placeholderValues?: string;
}

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function indented(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

function outputLines(value: string): string[] {
  return value
    .trim()
    .split("\n")
    .filter((line) => line !== "");
}

export function parseToolResult(resultText: string): ParsedToolResult {
  let parsed: unknown;
  try {
    parsed = JSON.parse(resultText);
  } catch {
    parsed = null;
  }
  if (parsed === null) {
    const rawText = resultText.trim();
    return { rawText, stdoutLines: outputLines(rawText), stderrLines: [] };
  }
  const out: ParsedToolResult = { stdoutLines: [], stderrLines: [] };
  if (!isObject(parsed)) return out;
  const code = typeof parsed.exit_code === "number" ? parsed.exit_code : parsed.exitCode;
  if (typeof code === "number") out.exitCode = code;
  const stdout = text(parsed.stdout);
  if (stdout !== undefined) out.stdoutLines = outputLines(stdout);
  const stderr = text(parsed.stderr);
  if (stderr !== undefined) out.stderrLines = outputLines(stderr);
  const { resolvedLine, placeholderValues } = extractResolvedInvocation(parsed);
  if (resolvedLine !== undefined) out.resolvedLine = resolvedLine;
  if (placeholderValues !== undefined) out.placeholderValues = placeholderValues;
  return out;
}

/** The `execution_log` of a step result, or of the first step of a run report. */
function executionLogOf(obj: JsonObject): JsonObject | undefined {
  if (isObject(obj.execution_log)) return obj.execution_log;
  const steps = obj.step_results;
  if (!Array.isArray(steps) || steps.length === 0) return undefined;
  const first: unknown = steps[0];
  return isObject(first) && isObject(first.execution_log) ? first.execution_log : undefined;
}

/** A step's `resolved` record as one line (and its working folder as a second). */
function resolvedText(resolved: unknown): string | undefined {
  if (typeof resolved === "string") return resolved;
  if (!isObject(resolved)) return undefined;
  const args = Array.isArray(resolved.args) ? resolved.args.filter((a): a is string => typeof a === "string") : [];
  const line = [text(resolved.command) ?? "", ...args].join(" ").trim();
  const cwd = text(resolved.cwd);
  const cwdLine = cwd !== undefined && cwd.trim() !== "" ? `cwd: ${cwd}` : undefined;
  if (line !== "") return cwdLine ? `${line}\n${cwdLine}` : line;
  return cwdLine ?? indented(resolved);
}

/** The resolved command and placeholder values of a workflow step result or run report. */
export function extractResolvedInvocation(obj: JsonObject): ResolvedInvocation {
  let resolvedLine = text(obj.resolved_line) ?? text(obj.resolvedLine);
  let placeholderValues =
    text(obj.substitution_json) ??
    text(obj.substitutionJson) ??
    (isObject(obj.substitution) ? indented(obj.substitution) : undefined);
  const log = executionLogOf(obj);
  if (log) {
    if (placeholderValues === undefined && isObject(log.substitution)) {
      placeholderValues = indented(log.substitution);
    }
    resolvedLine ??= resolvedText(log.resolved);
  }
  const out: ResolvedInvocation = {};
  if (resolvedLine !== undefined) out.resolvedLine = resolvedLine;
  if (placeholderValues !== undefined) out.placeholderValues = placeholderValues;
  return out;
}

/** The Python code of a `python_exec` input, when not empty. */
export function pythonCodeOf(input: unknown): string | undefined {
  if (!isObject(input)) return undefined;
  const code = text(input.code);
  return code ? code : undefined;
}

/** The working folder of a `python_exec` input, when not blank. */
export function pythonCwdOf(input: unknown): string | undefined {
  if (!isObject(input)) return undefined;
  const cwd = text(input.cwd);
  return cwd !== undefined && cwd.trim() !== "" ? cwd : undefined;
}

/** The last `n` lines of `text` (split at "\n"); the text itself when it has no more. */
export function outputTail(value: string, n: number): string {
  // Found from the end, so that the cost does not grow with the text before the tail.
  let start = value.length;
  for (let i = 0; i < Math.max(0, n); i++) {
    start = value.lastIndexOf("\n", start - 1);
    if (start < 0) return value;
  }
  return n <= 0 ? "" : value.slice(start + 1);
}

// The saved-workflow picker: keys, labels, search values, row order and the age of a row.
import type { WorkflowSummary } from "@/platform/types";

const KEY_SEPARATOR = "::";

/** Names one workflow in the cache and in the picker. */
export function workflowKey(sessionId: string, workflowId: string): string {
  return `${sessionId}${KEY_SEPARATOR}${workflowId}`;
}

/** The two ids of a key, split at its first "::"; null unless both are non-empty. */
export function splitWorkflowKey(key: string | null | undefined): { sessionId: string; workflowId: string } | null {
  if (typeof key !== "string") return null;
  const at = key.indexOf(KEY_SEPARATOR);
  if (at < 0) return null;
  const sessionId = key.slice(0, at);
  const workflowId = key.slice(at + KEY_SEPARATOR.length);
  return sessionId !== "" && workflowId !== "" ? { sessionId, workflowId } : null;
}

const nonBlank = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

/** The label, else "{id} ({n} steps)"; the plural also for one step. */
export function displayLabel(summary: WorkflowSummary): string {
  return nonBlank(summary.label) ?? `${summary.workflow_id} (${summary.step_count} steps)`;
}

/** Label, id, description and tags, lower-cased, for the picker's filter. */
export function searchText(summary: WorkflowSummary): string {
  const parts = [summary.label, summary.workflow_id, summary.description, ...(summary.tags ?? [])];
  return parts
    .map(nonBlank)
    .filter((p): p is string => p !== null)
    .join(" ")
    .toLowerCase();
}

/** "1 step", "0 steps", "3 steps". */
export function stepCountText(count: number): string {
  return `${count} step${count === 1 ? "" : "s"}`;
}

/**
 * Rows with a time first, newest first (equal times keep their order), then rows
 * without one by session and workflow id.
 */
export function pickerOrder(list: readonly WorkflowSummary[]): WorkflowSummary[] {
  const timed: WorkflowSummary[] = [];
  const untimed: WorkflowSummary[] = [];
  for (const row of list) (nonBlank(row.modified_at) !== null ? timed : untimed).push(row);
  const time = (row: WorkflowSummary) => (row.modified_at ?? "").trim();
  timed.sort((a, b) => (time(a) < time(b) ? 1 : time(a) > time(b) ? -1 : 0));
  const byIds = (a: WorkflowSummary, b: WorkflowSummary) =>
    a.session_id < b.session_id
      ? -1
      : a.session_id > b.session_id
        ? 1
        : a.workflow_id < b.workflow_id
          ? -1
          : a.workflow_id > b.workflow_id
            ? 1
            : 0;
  untimed.sort(byIds);
  return [...timed, ...untimed];
}

const unit = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"} ago`;

/**
 * "Just now", "5 minutes ago", "1 year ago"; "Recently" for no time, an unreadable one
 * or one in the future. Ages that fall between two units count in the smaller one:
 * 28 and 29 days (past four weeks, short of a month of 30 days) in weeks, and 360 to
 * 364 days (twelve months, short of a year of 365 days) in months.
 */
export function workflowAgeText(modifiedAt: string | null | undefined, now: Date = new Date()): string {
  if (typeof modifiedAt !== "string" || modifiedAt.trim() === "") return "Recently";
  const at = Date.parse(modifiedAt.trim());
  if (Number.isNaN(at)) return "Recently";
  const seconds = Math.floor((now.getTime() - at) / 1000);
  if (seconds < 0) return "Recently";
  if (seconds < 60) return "Just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return unit(minutes, "minute");
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return unit(hours, "hour");
  const days = Math.floor(hours / 24);
  if (days < 7) return unit(days, "day");
  const weeks = Math.floor(days / 7);
  const months = Math.floor(days / 30);
  if (weeks < 4 || months === 0) return unit(weeks, "week");
  const years = Math.floor(days / 365);
  if (months < 12 || years === 0) return unit(months, "month");
  return unit(years, "year");
}

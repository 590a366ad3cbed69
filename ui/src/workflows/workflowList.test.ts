import { describe, expect, it } from "vitest";
import type { WorkflowSummary } from "@/platform/types";
import {
  displayLabel,
  pickerOrder,
  searchText,
  splitWorkflowKey,
  stepCountText,
  workflowAgeText,
  workflowKey,
} from "./workflowList";

const row = (over: Partial<WorkflowSummary>): WorkflowSummary => ({
  session_id: "s1",
  workflow_id: "w",
  label: null,
  description: null,
  tags: null,
  step_count: 1,
  modified_at: null,
  ...over,
});

describe("picker rows", () => {
  it("labels a workflow without a label by its id and always says steps, while its row count says 1 step", () => {
    const one = row({ label: "   ", workflow_id: "resize", step_count: 1 });
    expect(displayLabel(one)).toBe("resize (1 steps)");
    expect(stepCountText(one.step_count)).toBe("1 step");
    expect(stepCountText(0)).toBe("0 steps");
    expect(displayLabel(row({ label: "  Resize photos  " }))).toBe("Resize photos");
  });

  it("searches label, id, description and tags, trimmed and lower-cased, blanks left out", () => {
    expect(
      searchText(row({ label: " Resize ", workflow_id: "W1", description: " ", tags: ["Images", "", " PNG "] })),
    ).toBe("resize w1 images png");
  });

  it("puts timed rows first, newest first with ties in list order, then the rest by session and id", () => {
    const list = [
      row({ session_id: "b", workflow_id: "x" }),
      row({ session_id: "s", workflow_id: "old", modified_at: "2024-01-01T00:00:00Z" }),
      row({ session_id: "a", workflow_id: "z" }),
      row({ session_id: "s", workflow_id: "tie1", modified_at: "2024-05-01T00:00:00Z" }),
      row({ session_id: "a", workflow_id: "y", modified_at: "  " }),
      row({ session_id: "s", workflow_id: "tie2", modified_at: "2024-05-01T00:00:00Z" }),
    ];
    expect(pickerOrder(list).map((r) => r.workflow_id)).toEqual(["tie1", "tie2", "old", "y", "z", "x"]);
  });

  it("splits a key at its first separator and ignores keys without two ids", () => {
    expect(splitWorkflowKey(workflowKey("s1", "a::b"))).toEqual({ sessionId: "s1", workflowId: "a::b" });
    for (const bad of ["s1", "::w", "s1::", "", null]) expect(splitWorkflowKey(bad)).toBeNull();
  });
});

describe("workflowAgeText", () => {
  const now = new Date("2025-06-30T12:00:00Z");
  const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000).toISOString();
  const DAY = 86_400;

  it.each([
    [null, "Recently"],
    ["not a time", "Recently"],
    [ago(-30), "Recently"],
    [ago(0), "Just now"],
    [ago(59), "Just now"],
    [ago(60), "1 minute ago"],
    [ago(3599), "59 minutes ago"],
    [ago(3600), "1 hour ago"],
    [ago(DAY - 1), "23 hours ago"],
    [ago(DAY), "1 day ago"],
    [ago(6 * DAY), "6 days ago"],
    [ago(7 * DAY), "1 week ago"],
    [ago(27 * DAY), "3 weeks ago"],
    [ago(28 * DAY), "4 weeks ago"],
    [ago(29 * DAY), "4 weeks ago"],
    [ago(30 * DAY), "1 month ago"],
    [ago(359 * DAY), "11 months ago"],
    [ago(362 * DAY), "12 months ago"],
    [ago(365 * DAY), "1 year ago"],
    [ago(800 * DAY), "2 years ago"],
  ])("%s reads %s", (at, text) => {
    expect(workflowAgeText(at, now)).toBe(text);
  });
});

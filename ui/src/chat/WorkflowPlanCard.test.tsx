import { describe, expect, it, vi } from "vitest";
import { render, screen, within } from "@testing-library/react";
import type { ChatItem } from "@/chat/ChatServerClient";

vi.mock("@/platform/bridge", () => ({ isInsideShell: () => false, invoke: vi.fn(), listen: vi.fn() }));
const { ChatTranscript } = await import("@/chat/ChatTranscript");

const plan = {
  id: "upper",
  label: "Upper case",
  steps: [
    { tool: "cp", run: { kind: "cli", command: "cp", args: ["a", "b"] } },
    { tool: "tr", label: "Upper-case the copy", run: { kind: "cli", command: "tr" } },
  ],
};
const build: ChatItem = {
  type: "toolLog",
  toolUseId: "b1",
  name: "build_workflows",
  result: JSON.stringify({ ok: true, workflows: [plan], saved: [] }),
  activitySummary: "Saved **one** workflow.",
};
const failedRun: ChatItem = {
  type: "toolLog",
  toolUseId: "r1",
  name: "workflow_execution",
  command: "workflow_execution [upper] full run",
  result: JSON.stringify({ ok: false, failed_step_index: 1, error: "exit 1" }),
};

const transcript = (items: ChatItem[]) =>
  render(
    <ChatTranscript
      items={items}
      streamingToolLogs={[]}
      streamingContent=""
      isStreaming={false}
      streamingStatusLabel={null}
      toolStatusMap={{}}
      sessionId="s"
    />,
  );

describe("plan cards in the transcript", () => {
  it("shows a saved plan with the marks of a later run and its summary as markdown", () => {
    transcript([build, failedRun]);
    const card = screen.getByRole("region", { name: "Workflow: Upper case (upper) 2 step(s)" });
    const steps = within(card).getAllByRole("listitem");
    expect(steps.map((s) => [s.textContent, s.dataset.stepStatus])).toEqual([
      ["cp: cp a b", "done"],
      ["Upper-case the copy", "failed"],
    ]);
    expect(within(steps[1]).getByRole("img", { name: "Step failed" })).toBeInTheDocument();
    expect(within(card).queryByText("Updated plan")).toBeNull();
    expect(screen.getByText("one").tagName).toBe("STRONG");
  });

  it("marks a second plan as updated, and shows an unreadable result as an error card", () => {
    transcript([
      build,
      { ...build, toolUseId: "b2" },
      { ...build, toolUseId: "b3", result: "Error: session_id is required" },
    ]);
    const cards = screen.getAllByRole("region");
    expect(cards.map((c) => within(c).queryByText("Updated plan") !== null)).toEqual([false, true]);
    expect(screen.getByText("Could not read workflow plan").nextElementSibling).toHaveTextContent(
      "Error: session_id is required",
    );
  });
});

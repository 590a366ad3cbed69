import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";

vi.mock("@/platform/bridge", () => ({ isInsideShell: () => false }));
const { RunOutcomeView, lastPathSegment } = await import("./RunOutcomeView");
import type { ModelRun } from "./ModelRunsStore";

const run = (over: Partial<ModelRun>): ModelRun => ({
  runId: "r",
  modelId: "m",
  filePaths: ["/a"],
  status: "done",
  progress: ["one", "two"],
  result: null,
  error: null,
  startedAt: 1,
  ...over,
});

describe("RunOutcomeView", () => {
  it.each([
    ["/a/b/out.wav", "out.wav"],
    ["C:\\v\\clip.mkv", "clip.mkv"],
    ["plain", "plain"],
  ])("shows %s as %s", (path, name) => expect(lastPathSegment(path)).toBe(name));

  it.each([
    [{ status: "success" }, null],
    [{ status: "failed" }, "Status: failed"],
    [{ status: "failed", error: "disk full" }, "Status: failed — disk full"],
  ])("result %j shows status line %j", (result, line) => {
    const { container } = render(<RunOutcomeView run={run({ result: { ...result, output_path: "C:\\o\\x.srt" } })} />);
    expect(screen.getByText("x.srt").getAttribute("title")).toBe("C:\\o\\x.srt");
    expect(container.querySelector(".text-destructive")?.textContent ?? null).toBe(line);
    expect(screen.getByText("Run log (2 steps)")).toBeTruthy();
  });

  it("shows a failed run with its log count", () => {
    render(<RunOutcomeView run={run({ status: "error", error: "boom" })} />);
    expect(screen.getByText("Run Failed")).toBeTruthy();
    expect(screen.getByText("boom")).toBeTruthy();
    expect(screen.getByText("View log (2 steps)")).toBeTruthy();
    expect(screen.queryByText("Result")).toBeNull();
  });
});

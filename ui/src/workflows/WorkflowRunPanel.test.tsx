import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { WorkflowDocumentOut } from "@/platform/types";
import { WORKFLOW_CHANGED, WorkflowChanged, type RunAll, type StepProgress } from "./runner";
import { WorkflowRunPanel } from "./WorkflowRunPanel";

vi.mock("@/platform/bridge", () => ({ isInsideShell: () => false, invoke: vi.fn(), listen: vi.fn() }));

const workflow: WorkflowDocumentOut = {
  id: "wf",
  label: "Upper case",
  description: null,
  tags: ["text"],
  ui: {
    input_schema: { properties: { width: { type: "number", default: 10, title: "Width" }, name: { default: "in" } } },
    output_schema: { properties: { name: { default: "out.txt" } } },
  },
  steps: [
    {
      tool: "cp",
      run_kind: "cli",
      summary: "Copy",
      ui: null,
      run: { kind: "cli", command: "cp", args: ["${fileNames[0]}", "${outputDir}/copy.txt"] },
    },
    { tool: "tr", run_kind: "cli", summary: "Upper", ui: null },
  ] as WorkflowDocumentOut["steps"],
  digest: "d1",
};

function deferred() {
  let resolve!: (text: string) => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<string>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const panel = (props: Partial<Parameters<typeof WorkflowRunPanel>[0]> & { onRunAll: RunAll }) => (
  <WorkflowRunPanel
    sessionId="s"
    workflowId="wf"
    workflow={workflow}
    selectedFiles={["/p/in.txt"]}
    storagePath="/p/.corvane"
    {...props}
  />
);
const runButton = () => screen.getByTitle("Run all steps in order");
const statuses = () => screen.getAllByTestId("workflow-step").map((li) => li.dataset.stepStatus);

describe("WorkflowRunPanel", () => {
  it("sends the prefilled parameters, an output default winning; a cleared number shows empty and sends its default", async () => {
    const onRunAll = vi.fn<RunAll>().mockResolvedValue("{}");
    render(panel({ workflowId: "params", onRunAll }));
    const width = screen.getByLabelText("Width");
    expect(width).toHaveValue(10);
    // One value shown in the field of each list.
    expect(document.querySelectorAll("#wf-param-name")).toHaveLength(2);
    expect((document.querySelector("#wf-param-name") as HTMLInputElement).value).toBe("out.txt");
    fireEvent.change(width, { target: { value: "" } });
    expect(width).toHaveValue(null);
    expect(width).toHaveAttribute("placeholder", "10 (default)");
    fireEvent.click(runButton());
    await waitFor(() => expect(onRunAll).toHaveBeenCalledTimes(1));
    expect(onRunAll.mock.calls[0].slice(0, 5)).toEqual([
      "s",
      "params",
      { steps: workflow.steps, digest: "d1" },
      ["/p/in.txt"],
      { width: 10, name: "out.txt" },
    ]);
    await screen.findByText("No output paths were reported.");

    fireEvent.change(width, { target: { value: "5" } });
    expect(width).toHaveValue(5);
    fireEvent.click(runButton());
    await waitFor(() => expect(onRunAll).toHaveBeenCalledTimes(2));
    expect(onRunAll.mock.calls[1][4]).toEqual({ width: 5, name: "out.txt" });
  });

  it("keeps a run going when the panel closes, and the reopened panel cannot start it again", async () => {
    const run = deferred();
    let progress: (p: StepProgress) => void = () => {};
    const onRunAll = vi.fn<RunAll>((_s, _w, _shown, _f, _p, onProgress) => {
      progress = onProgress;
      return run.promise;
    });
    const onOpenOutputFile = vi.fn();
    const first = render(panel({ workflowId: "slow", onRunAll }));
    fireEvent.click(runButton());
    act(() => progress({ index: 0, status: "running" }));
    first.unmount();

    render(panel({ workflowId: "slow", onRunAll, onOpenOutputFile }));
    expect(runButton()).toBeDisabled();
    expect(runButton()).toHaveTextContent("Running…");
    expect(statuses()).toEqual(["running", "idle"]);
    fireEvent.click(runButton());
    expect(onRunAll).toHaveBeenCalledTimes(1);

    const report = { ok: true, step_results: [{ step_outputs: { step1: { outPath: "/p/out/UPPER.txt" } } }] };
    await act(async () => run.resolve(JSON.stringify(report)));
    expect(runButton()).toHaveTextContent(/^Run$/);
    expect(statuses()).toEqual(["done", "done"]);
    expect(screen.getByText("Succeeded")).toBeInTheDocument();
    fireEvent.click(screen.getByTitle("/p/out/UPPER.txt"));
    expect(onOpenOutputFile).toHaveBeenCalledWith("/p/out/UPPER.txt");
    fireEvent.click(screen.getByText("Detailed result"));
    expect(screen.getByText("Raw").nextElementSibling?.textContent).toBe(JSON.stringify(report, null, 2));
  });

  it("shows a failure's error with the step marks as reported", async () => {
    const report = {
      ok: false,
      failed_step_index: 1,
      error: "workflow step 1 failed: exit_code 3",
      partial_steps: [{}],
    };
    const onRunAll = vi.fn<RunAll>(async (_s, _w, _shown, _f, _p, onProgress) => {
      onProgress({ index: 0, status: "done" });
      onProgress({ index: 1, status: "failed" });
      throw new Error(JSON.stringify(report));
    });
    render(panel({ workflowId: "failing", onRunAll }));
    fireEvent.click(runButton());
    await screen.findByText("Failed");
    expect(screen.getByText("workflow step 1 failed: exit_code 3")).toBeInTheDocument();
    expect(statuses()).toEqual(["done", "failed"]);
  });

  it("shows the steps read anew after a run found the workflow changed, none of them marked", async () => {
    const report = { ok: false, failed_step_index: 1, error: WORKFLOW_CHANGED, partial_steps: [{}] };
    const onRunAll = vi.fn<RunAll>(async (_s, _w, _shown, _f, _p, onProgress) => {
      onProgress({ index: 0, status: "done" });
      onProgress({ index: 1, status: "running" });
      throw new WorkflowChanged(JSON.stringify(report));
    });
    const view = render(panel({ workflowId: "changed", onRunAll }));
    fireEvent.click(runButton());
    await screen.findByText(WORKFLOW_CHANGED);
    const redrawn = {
      ...workflow,
      steps: [{ tool: "rm", run_kind: "cli", summary: "Remove", ui: null }],
      digest: "d2",
    };
    view.rerender(panel({ workflowId: "changed", onRunAll, workflow: redrawn as WorkflowDocumentOut }));
    expect(statuses()).toEqual(["idle"]);
    expect(screen.getByText(WORKFLOW_CHANGED)).toBeInTheDocument();
    fireEvent.click(runButton());
    await waitFor(() => expect(onRunAll).toHaveBeenCalledTimes(2));
    expect(onRunAll.mock.calls[1][2]).toEqual({ steps: redrawn.steps, digest: "d2" });
  });

  it("shows what a step runs on one line, the whole text on demand", () => {
    render(panel({ workflowId: "show", onRunAll: vi.fn() }));
    const line = screen.getByTestId("workflow-step-run");
    expect(line).toHaveTextContent("cp ${fileNames[0]} ${outputDir}/copy.txt");
    expect(line).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(line);
    expect(line).toHaveAttribute("aria-expanded", "true");
    // A record without the run's text shows the label alone.
    expect(screen.getAllByTestId("workflow-step-run")).toHaveLength(1);
  });

  it("asks before deleting and stays open when the delete fails", async () => {
    const onDelete = vi.fn<() => Promise<void>>().mockRejectedValueOnce(new Error("denied")).mockResolvedValueOnce();
    render(panel({ workflowId: "del", onRunAll: vi.fn(), onDelete }));
    fireEvent.pointerDown(screen.getByLabelText("Workflow actions"), { button: 0, ctrlKey: false });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete workflow" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog).toHaveTextContent("Delete this workflow?");
    expect(dialog).toHaveTextContent("This removes Upper case from your saved workflows. This cannot be undone.");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(onDelete).toHaveBeenCalledTimes(1));
    // The failed attempt has settled once the button takes clicks again.
    await waitFor(() => expect(screen.getByRole("button", { name: "Delete" })).toBeEnabled());
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "@/platform/bridge";
import { ChatViewModel } from "@/chat/ChatViewModel";
import { cliRunStore } from "@/chat/CliRunStore";
import { fileModeStore } from "@/files/FileModeStore";
import { installProgressStore } from "@/models/InstallProgressStore";
import { modelRunsStore } from "@/models/ModelRunsStore";
import { answerWorkQueries } from "@/platform/updates";
import { workflowRunsStore } from "@/workflows/WorkflowRunsStore";
import { addWorkSource, whileWorking } from "@/window/workInProgress";
import { workInProgress } from "./workInProgress";

vi.mock("@/platform/bridge", () => ({
  windowLabel: () => "main",
  invoke: vi.fn(),
  listen: vi.fn(),
  callService: vi.fn(),
  configuredChatServerUrl: () => null,
}));

// A command answer the test gives when it wants the work to end.
function held() {
  let settle: (value: unknown) => void = () => {};
  const promise = new Promise<unknown>((ok) => (settle = ok));
  return { promise, settle };
}
let toolAnswer = held();

beforeEach(() => {
  toolAnswer = held();
  vi.mocked(invoke).mockImplementation(async (command: string) => {
    if (command === "chat_tool_format_display") return "workflow_execution [w] full run";
    if (command === "chat_tool_execute") return toolAnswer.promise;
    return new Promise(() => {});
  });
  vi.mocked(listen).mockResolvedValue(() => {});
});
afterEach(() => {
  fileModeStore.showFile(null);
  installProgressStore.finishInstall("m");
  cliRunStore.endRun("run-1");
  modelRunsStore.executions.clear();
});

const settled = () => new Promise((ok) => setTimeout(ok, 0));

describe("workInProgress", () => {
  it("is false for a window with nothing under way", async () => {
    expect(await workInProgress()).toBe(false);
  });

  // Each kind of work begins, counts while it lasts, and no longer counts once it has ended.
  it.each<[string, () => Promise<() => unknown> | (() => unknown)]>([
    [
      "unsaved editor text",
      () => {
        fileModeStore.setFileContent("edited");
        return () => fileModeStore.showFile(null);
      },
    ],
    [
      "a model install",
      () => {
        const token = installProgressStore.startInstall("m");
        return () => installProgressStore.finishInstall("m", token);
      },
    ],
    [
      "a model run (from the tester, the manual tab or the action panel)",
      () => {
        void modelRunsStore.startRunWithArgs("/p/.corvane", "m", ["/p/a.wav"], []).catch(() => {});
        const [runId] = modelRunsStore.executions.keys();
        return () => modelRunsStore.applyProgress({ runId, type: "done", message: "Completed" });
      },
    ],
    [
      "a tool run of the chat's live output",
      async () => {
        await cliRunStore.startRun("s", "run-1", "cli_exec", "ls");
        return () => cliRunStore.endRun("run-1");
      },
    ],
    [
      "a workflow run from the run panel",
      () => {
        const steps = held();
        void workflowRunsStore.run("s::w", 2, () => steps.promise.then(() => "done"));
        return () => steps.settle(null);
      },
    ],
    [
      "a workflow run the chat started",
      () => {
        const vm = new ChatViewModel("s1", { storagePath: () => "/p/.corvane", newId: () => "run-2" });
        void vm.runChatTool({ name: "workflow_execution", input: { workflow_id: "w" }, trustLevel: "user_approved" });
        return () => toolAnswer.settle("ok");
      },
    ],
    [
      "a chat tool run whose live output another chat took over",
      async () => {
        const vm = new ChatViewModel("s1", { storagePath: () => "/p/.corvane", newId: () => "run-2" });
        void vm.runChatTool({ name: "cli_exec", input: { command: "sleep 9" }, trustLevel: "auto" });
        await settled();
        await cliRunStore.startRun("s2", "run-1", "cli_exec", "ls");
        cliRunStore.endRun("run-1");
        return () => toolAnswer.settle("ok");
      },
    ],
    [
      "a runtime dependency install",
      () => {
        const install = held();
        void whileWorking(() => install.promise);
        return () => install.settle(null);
      },
    ],
    ["a streaming answer (a screen's own source)", () => addWorkSource(() => true)],
  ])("counts %s while it lasts", async (_name, begin) => {
    const end = await begin();
    await settled();
    expect(await workInProgress()).toBe(true);
    end();
    await settled();
    await settled();
    expect(await workInProgress()).toBe(false);
  });

  it("reaches the shell through the page's answer, which ends with the banner", async () => {
    const stop = answerWorkQueries(async () => true);
    const ask = (window as unknown as { __corvaneWorkInProgress?: () => Promise<boolean> }).__corvaneWorkInProgress;
    expect(await ask?.()).toBe(true);
    stop();
    expect("__corvaneWorkInProgress" in window).toBe(false);
  });
});

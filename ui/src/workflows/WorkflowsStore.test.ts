import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/platform/bridge";
import type { WorkflowDocumentOut, WorkflowSummary } from "@/platform/types";
import { WorkflowsStore } from "./WorkflowsStore";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invoke);

const row = (session_id: string, workflow_id: string): WorkflowSummary => ({
  session_id,
  workflow_id,
  label: null,
  description: null,
  tags: null,
  step_count: 2,
  modified_at: null,
});
const doc: WorkflowDocumentOut = {
  id: "w",
  label: null,
  description: null,
  tags: null,
  ui: null,
  steps: [],
  digest: "d",
};

beforeEach(() => {
  invokeMock.mockReset();
});

describe("WorkflowsStore", () => {
  it.each([
    ["  /p/.corvane  ", "/p/.corvane"],
    ["   ", null],
    [null, null],
  ])("sends the storage path %j as %j", async (given, sent) => {
    invokeMock.mockResolvedValue(null);
    const store = new WorkflowsStore();
    await store.loadList(given);
    expect(invokeMock).toHaveBeenCalledWith("workflow_list", { storagePath: sent });
    expect(store.list).toEqual([]);
  });

  it("empties the list and keeps the error text when listing fails", async () => {
    const store = new WorkflowsStore();
    invokeMock.mockResolvedValueOnce([row("s", "a")]);
    await store.loadList("/p");
    invokeMock.mockRejectedValueOnce("read workflows dir: Permission denied");
    await store.loadList("/p");
    expect(store.list).toEqual([]);
    expect(store.listError).toBe("read workflows dir: Permission denied");
    expect(store.listLoading).toBe(false);
  });

  it("caches a loaded document under the ids as passed, and answers null for blank ids or failures", async () => {
    const store = new WorkflowsStore();
    invokeMock.mockResolvedValueOnce(doc);
    expect(await store.loadWorkflow("/p", " s ", "w")).toBe(doc);
    expect(invokeMock).toHaveBeenCalledWith("workflow_get", { storagePath: "/p", sessionId: "s", workflowId: "w" });
    expect(store.getWorkflow(" s ", "w")).toBe(doc);

    invokeMock.mockClear();
    expect(await store.loadWorkflow("/p", "s", "  ")).toBeNull();
    expect(invokeMock).not.toHaveBeenCalled();
    invokeMock.mockRejectedValueOnce("workflow not found");
    expect(await store.loadWorkflow("/p", "s", "other")).toBeNull();
    expect(store.getWorkflow("s", "other")).toBeUndefined();
  });

  it("deletes with trimmed ids and drops the rows and the cached document", async () => {
    const store = new WorkflowsStore();
    invokeMock.mockResolvedValueOnce([row("s", "a"), row("s", "b"), row("t", "a")]);
    await store.loadList("/p");
    invokeMock.mockResolvedValueOnce(doc);
    await store.loadWorkflow("/p", "s", "a");
    invokeMock.mockResolvedValueOnce(null);
    await store.deleteWorkflow("/p", " s ", " a ");
    expect(invokeMock).toHaveBeenLastCalledWith("workflow_delete", {
      storagePath: "/p",
      sessionId: "s",
      workflowId: "a",
    });
    expect(store.list.map((r) => `${r.session_id}/${r.workflow_id}`)).toEqual(["s/b", "t/a"]);
    expect(store.getWorkflow("s", "a")).toBeUndefined();
  });

  it("refuses blank ids before any call and passes a failed delete on, changing nothing", async () => {
    const store = new WorkflowsStore();
    invokeMock.mockResolvedValueOnce([row("s", "a")]);
    await store.loadList("/p");
    invokeMock.mockClear();
    await expect(store.deleteWorkflow("/p", "s", " ")).rejects.toThrow("session_id and workflow_id are required");
    expect(invokeMock).not.toHaveBeenCalled();
    invokeMock.mockRejectedValueOnce("remove x: Permission denied");
    await expect(store.deleteWorkflow("/p", "s", "a")).rejects.toBe("remove x: Permission denied");
    expect(store.list).toHaveLength(1);
  });
});

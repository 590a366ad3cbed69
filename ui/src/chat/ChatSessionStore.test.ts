import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("@/platform/bridge", () => ({
  windowLabel: () => "main",
  invoke: (...args: unknown[]) => invoke(...args),
}));
const client = await import("./ChatSessionStore");

describe("ChatSessionStore", () => {
  beforeEach(() => invoke.mockReset());

  const answer = (answers: Record<string, unknown>) =>
    invoke.mockImplementation(async (cmd: string) => {
      const a = answers[cmd];
      if (a instanceof Error) throw a.message;
      return a;
    });

  it("sends the wrappers' arguments as the core expects", async () => {
    invoke.mockImplementation(async (cmd: string) =>
      cmd === "session_store_create" ? { id: "new", model: null, messages: [] } : null,
    );
    await client.replaceToolWithLog("/p", "s1", "t1", "cli_exec", undefined, "done", null, "   ");
    const entry = invoke.mock.calls[0][1].entry;
    expect(Object.keys(entry)).toEqual(["toolUseId", "name", "command", "result", "createdAt"]);
    expect(entry.command).toBeNull();
    expect(entry.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(await client.createSession("/p")).toEqual({ id: "new", model: null });
    expect(invoke.mock.calls[1]).toEqual(["session_store_create", { storagePath: "/p", model: null }]);
    await client.setToolStatus("/p", "s1", 42, "pending");
    expect(invoke.mock.calls[2]).toEqual([
      "session_store_set_tool_status",
      { storage_path: "/p", id: "s1", tool_use_id: "42", status: "pending" },
    ]);
    await expect(client.setToolStatus("/p", "s1", "  ", "running")).rejects.toThrow(
      "session_store_set_tool_status: toolUseId is required",
    );
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("gives session items uniform ids and summaries", async () => {
    answer({
      session_store_get: {
        id: "s1",
        model: null,
        messages: [
          { type: "tool", tool_use_id: " t1 " },
          { type: "toolLog", tool_use_id: "t2", activity_summary: "did it" },
          { type: "toolLog", toolUseId: " ", tool_use_id: "" },
          { type: "message", role: "user", content: "x", tool_use_id: "no" },
        ],
      },
    });
    const s = await client.getSession("/p", "s1");
    expect(s?.messages).toEqual([
      { type: "tool", tool_use_id: " t1 ", toolUseId: "t1" },
      { type: "toolLog", tool_use_id: "t2", activity_summary: "did it", toolUseId: "t2", activitySummary: "did it" },
      { type: "toolLog", toolUseId: " ", tool_use_id: "" },
      { type: "message", role: "user", content: "x", tool_use_id: "no" },
    ]);
  });
});

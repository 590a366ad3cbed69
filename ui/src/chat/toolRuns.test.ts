import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("@/platform/bridge", () => ({
  windowLabel: () => "main",
  isInsideShell: () => true,
  configuredChatServerUrl: () => "https://chat.test",
  invoke: async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    if (!answer) return null;
    const v = answer(args);
    if (v instanceof Error) throw v.message;
    return v;
  },
  listen: async () => () => {},
}));
const { ToolRuns, toolStatusTitle, withSessionId, withToolLog } = await import("./toolRuns");

const runs = () => new ToolRuns("s1", { storagePath: () => "/p/.corvane", newId: () => "run-1" });
// The session-store commands in order, with the status or the result they store.
const stored = () =>
  calls
    .filter(([c]) => c.startsWith("session_store_"))
    .map(([c, a]) => [c, a.status ?? (a.entry as { result?: string } | undefined)?.result ?? null, a.output ?? null]);

describe("toolRuns", () => {
  beforeEach(() => {
    calls.length = 0;
    answers = {
      chat_tool_format_display: (a) => `$ ${(a.input as { command?: string })?.command ?? a.name}`,
      chat_tool_format_explanation: () => "Lists **files**",
    };
  });

  it.each([
    ["cli_exec", "Running a tool…"],
    [" models_checker ", "Checking what’s installed…"],
    [42, "Thinking…"],
  ])("shows %j as %s while preparing", (name, title) => expect(toolStatusTitle(name)).toBe(title));

  it.each([
    ["build_workflows", { a: 1, session_id: "other" }, { a: 1, session_id: "s1" }],
    ["cli_exec", { command: "ls" }, { command: "ls" }],
  ])("gives %s the session id only when it is a workflow tool", (name, input, out) =>
    expect(withSessionId(name, input, "s1")).toEqual(out),
  );

  it.each([
    ["the call it ran", [{ type: "tool", tool_use_id: "t", status: "running" }], ["toolLog:new"]],
    ["a log stored earlier for it", [{ type: "toolLog", toolUseId: "t", result: "old" }], ["toolLog:new"]],
    ["nothing of its own", [{ type: "toolLog", toolUseId: "u", result: "other" }], ["toolLog:other", "toolLog:new"]],
  ])("a log replaces %s, in its place", (_case, items, want) => {
    const next = withToolLog(
      [{ type: "message", role: "user", content: "hi" }, ...items],
      {
        toolUseId: "t",
        name: "cli_exec",
        result: "new",
      },
      "now",
    );
    expect(next.slice(1).map((i) => `${i.type}:${String(i.result)}`)).toEqual(want);
  });

  it("stores a finished approved run's log in place of its call, before anything else is sent", async () => {
    answers.chat_tool_execute = () => '{"exit_code":0,"stdout":"done\\n"}';
    const onRunning = vi.fn();
    const run = await runs().runApproved(
      "/p/.corvane",
      "t1",
      { name: "cli_exec", input: { command: "ls" } },
      new AbortController().signal,
      onRunning,
    );
    expect(onRunning).toHaveBeenCalledOnce();
    expect(run).toEqual({
      stopped: false,
      log: {
        toolUseId: "t1",
        name: "cli_exec",
        command: "$ ls",
        result: '{"exit_code":0,"stdout":"done\\n"}',
        activitySummary: "Lists files",
        input: undefined,
      },
    });
    expect(stored()).toEqual([
      ["session_store_set_tool_status", "running", null],
      ["session_store_replace_tool_with_log", '{"exit_code":0,"stdout":"done\\n"}', null],
    ]);
  });

  it("stores a stopped approved run as stopped with what it printed", async () => {
    const stop = new AbortController();
    const printed = '{"exit_code":-1,"stdout":"tick 1\\n","stderr":"Stopped by the user."}';
    answers.chat_tool_execute = () => {
      stop.abort();
      return printed;
    };
    const run = await runs().runApproved(
      "/p/.corvane",
      "t1",
      { name: "cli_exec", input: { command: "ls" } },
      stop.signal,
      () => {},
    );
    expect(run).toEqual({ stopped: true, output: printed });
    expect(stored()).toEqual([
      ["session_store_set_tool_status", "running", null],
      ["session_store_set_tool_status", "stopped", printed],
    ]);
  });
});

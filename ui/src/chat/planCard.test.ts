import { describe, expect, it } from "vitest";
import type { ChatItem } from "@/chat/ChatServerClient";
import { isUpdatedPlan, parsePlanResult, planStepStatuses, planStepText, planSummary } from "./planCard";

const cli = (command: string, args: string[] = [], extra: object = {}) => ({
  tool: "t",
  run: { kind: "cli", command, args },
  ...extra,
});
const saved = (...workflows: object[]) => JSON.stringify({ ok: true, workflows, saved: [] });

describe("parsePlanResult", () => {
  it("reads each workflow with an id as a plan and skips the others", () => {
    const parsed = parsePlanResult(
      saved(
        { id: " w1 ", label: "  ", steps: [cli("ls")], description: " d ", tags: ["a", " ", 3], ui: [] },
        { label: "no id", steps: [] },
        { id: "w2", label: " Two ", steps: "not a list" },
      ),
    );
    expect(parsed).toEqual({
      kind: "plans",
      plans: [
        { id: "w1", label: "w1", steps: [cli("ls")], description: "d", tags: ["a"] },
        { id: "w2", label: "Two", steps: [] },
      ],
    });
    if (parsed.kind === "plans") expect(planSummary(parsed.plans)).toBe("w1 (w1) 1 step(s) · Two (w2) 0 step(s)");
  });

  const long = "x".repeat(4001);
  it.each([
    ["", "Workflow plan", "No result data from the tool."],
    [JSON.stringify({ ok: false, message: "Plan rejected" }), "Workflow not saved", "Plan rejected"],
    [JSON.stringify({ ok: false, error: "bad step", message: "m" }), "Workflow not saved", "bad step"],
    [JSON.stringify({ ok: false }), "Workflow not saved", "Saving the workflow failed."],
    [
      JSON.stringify({ ok: true, workflows: [{ label: "no id" }] }),
      "Could not read workflow plan",
      JSON.stringify({ ok: true, workflows: [{ label: "no id" }] }),
    ],
    ["Error: session_id is required", "Could not read workflow plan", "Error: session_id is required"],
    [long, "Could not read workflow plan", `${"x".repeat(4000)}…`],
  ])("%j makes the error card %s", (result, title, detail) => {
    expect(parsePlanResult(result)).toEqual({ kind: "error", title, detail });
  });
});

describe("planStepText", () => {
  const s56 = "echo " + "a".repeat(51);
  const s57 = "echo " + "a".repeat(52);
  const s72 = "cp " + "b".repeat(69);
  const s73 = "cp " + "b".repeat(70);
  it.each([
    ["a label", cli("ls", [], { label: "  List files  " }), "List files"],
    ["a command with arguments", cli(" ls ", ["-la", "/tmp"]), "t: ls -la /tmp"],
    ["56 characters, kept whole", cli(s56), `t: ${s56}`],
    ["57 characters, cut to 53", cli(s57), `t: ${s57.slice(0, 53)}…`],
    ["no tool", { tool: " ", run: { kind: "cli", command: "ls" } }, "ls"],
    ["no tool and no command", { tool: "", run: { kind: "cli", command: " " } }, "CLI"],
    ["Python code", { tool: "t", run: { kind: "python", code: "\nimport os\nprint(1)\n\n" } }, "t · Python (2 lines)"],
    ["Python without code or tool", { tool: "", run: { kind: "python" } }, "Python"],
    ["an older Python step", { type: "python", code: "a\nb\nc" }, "Python (3 lines)"],
    ["an older command of 72 characters", { type: "cli", command: s72 }, s72],
    [
      "an older command of 73 characters",
      { type: "cli", command: "cp", args: ["b".repeat(70)] },
      `${s73.slice(0, 69)}…`,
    ],
    ["an older command step without a command", { type: "cli" }, "CLI"],
    ["another older type", { type: "http" }, "http"],
    ["no shape at all", { something: 1 }, "Step"],
  ])("%s", (_name, step, text) => {
    expect(planStepText(step)).toBe(text);
  });
});

describe("planStepStatuses", () => {
  const plans = [
    { id: "w1", label: "w1", steps: [{}, {}, {}] },
    { id: "w2", label: "w2", steps: [{}, {}] },
  ];
  const build: ChatItem = { type: "toolLog", name: "build_workflows", result: saved() };
  const pending = (id: string): ChatItem => ({
    type: "tool",
    name: "workflow_execution",
    input: { workflow_id: id },
    status: "pending",
  });
  const log = (id: string, result: unknown): ChatItem => ({
    type: "toolLog",
    name: "workflow_execution",
    command: `workflow_execution [${id}] full run`,
    result: typeof result === "string" ? result : JSON.stringify(result),
  });
  const statuses = (timeline: ChatItem[], index = 0) => Object.fromEntries(planStepStatuses(plans, timeline, index));

  it("marks only step 0 active while a run waits, and every step pending without a timeline", () => {
    expect(statuses([build, pending("w1")])).toEqual({
      w1: ["active", "pending", "pending"],
      w2: ["pending", "pending"],
    });
    expect(Object.fromEntries(planStepStatuses(plans))).toEqual({
      w1: ["pending", "pending", "pending"],
      w2: ["pending", "pending"],
    });
  });

  it("keeps a step done that a later run failed on, and reads a failure stored as the chat's error text", () => {
    const failure = { ok: false, failed_step_index: 1, error: "boom", partial_steps: [] };
    expect(
      statuses([
        build,
        pending("w1"),
        log("w1", { ok: true, steps_run: 3 }),
        {
          type: "toolLog",
          name: "workflow_execution",
          input: { workflow_id: " w2 " },
          result: `Error: ${JSON.stringify(failure)}`,
        },
        log("w1", { ok: false, failed_step_index: 0 }),
        log("w1", { ok: false, failed_step_index: 7 }),
        log("other", { ok: true }),
        log("w1", "not json"),
      ]),
    ).toEqual({ w1: ["done", "done", "done"], w2: ["done", "failed"] });
  });

  it("stops at the next saved plan, which shows as an updated plan", () => {
    const timeline = [build, { type: "message", role: "user", content: "again" }, build, log("w1", { ok: true })];
    expect(statuses(timeline)).toEqual({ w1: ["pending", "pending", "pending"], w2: ["pending", "pending"] });
    expect(statuses(timeline, 2).w1).toEqual(["done", "done", "done"]);
    expect([isUpdatedPlan(timeline, 0), isUpdatedPlan(timeline, 2)]).toEqual([false, true]);
  });
});

import { describe, expect, it } from "vitest";
import {
  chatToggleState,
  chatToolOutput,
  chatToolTitle,
  deepLinkPath,
  installingBadgeText,
  latestSession,
  runningOperationsCount,
  zoomActionFor,
} from "./headerLogic";

const run = (status: string) => ({ runId: status, modelId: "m", status, progress: [], startedAt: 0 });

describe("header rules", () => {
  it("badge text", () => {
    expect(installingBadgeText([])).toBeNull();
    expect(installingBadgeText([{ modelId: "a", modelName: "Alpha" }])).toBe("Alpha");
    expect(installingBadgeText([{ modelId: "a" }])).toBe("a");
    expect(installingBadgeText([{ modelId: "" }])).toBe("Installing");
    expect(installingBadgeText([{ modelId: "a" }, { modelId: "b" }, { modelId: "c" }])).toBe("3");
  });

  it("running operations count", () => {
    const live = { name: "cli_exec", command: "ls", result: "" };
    expect(runningOperationsCount([run("running"), run("running"), run("done")], live)).toBe(3);
    expect(runningOperationsCount([run("done")], null)).toBe(0);
  });

  it("chat tool card", () => {
    expect(chatToolTitle({ name: "cli_exec", command: "  ls -la ", result: "" })).toBe("$ ls -la");
    expect(chatToolTitle({ name: "python_exec", result: "" })).toBe("$ python_exec");
    expect(chatToolTitle({ name: "x", command: "  ", result: "" })).toBe("x");
    expect(chatToolOutput({ name: "x", result: "1\n2\n3\n4\n5\n6\n  \n" })).toBe("2\n3\n4\n5\n6");
    expect(chatToolOutput({ name: "x", result: " \n " })).toBeNull();
  });

  it.each([
    [{ hasSidePanel: true, open: true, loading: false, sessions: [] }, true, "Hide chat panel"],
    [{ hasSidePanel: true, open: false, loading: true, sessions: [] }, true, "Show chat panel"],
    [{ hasSidePanel: false, open: false, loading: true, sessions: [] }, false, "Loading sessions…"],
    [{ hasSidePanel: false, open: false, loading: false, sessions: [] }, false, "Create a chat session first"],
  ])("chat toggle %j", (input, enabled, tooltip) => {
    const state = chatToggleState(input);
    expect([state.enabled, state.tooltip]).toEqual([enabled, tooltip]);
  });

  it("latest session, first of equals", () => {
    const s = (id: string, updatedAt: string) => ({ id, updatedAt, title: null });
    expect(latestSession([s("a", "2026-01-01"), s("b", "2026-02-01"), s("c", "2026-02-01")])?.id).toBe("b");
    expect(latestSession([])).toBeNull();
  });

  it.each([
    [{ key: "=", metaKey: true, ctrlKey: false }, "in"],
    [{ key: "+", metaKey: false, ctrlKey: true }, "in"],
    [{ key: "_", metaKey: false, ctrlKey: true }, "out"],
    [{ key: "0", metaKey: false, ctrlKey: true }, "reset"],
    [{ key: "=", metaKey: false, ctrlKey: false }, null],
    [{ key: "a", metaKey: false, ctrlKey: true }, null],
  ])("zoom key %j", (e, action) => {
    expect(zoomActionFor(e)).toBe(action);
  });

  it("deep link paths", () => {
    expect(deepLinkPath("  org/model  ")).toBe("/models-mode/org%2Fmodel");
    expect(deepLinkPath("   ")).toBeNull();
    expect(deepLinkPath(undefined)).toBeNull();
  });
});

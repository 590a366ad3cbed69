import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "@/platform/bridge";
import { cliRunStore } from "@/chat/CliRunStore";
import { fileModeStore } from "@/files/FileModeStore";
import { installProgressStore } from "@/models/InstallProgressStore";
import { modelRunsStore } from "@/models/ModelRunsStore";
import { answerWorkQueries } from "@/platform/updates";
import { addWorkSource, workInProgress } from "./workInProgress";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), callService: vi.fn() }));

beforeEach(() => {
  vi.mocked(invoke).mockReturnValue(new Promise(() => {}));
  vi.mocked(listen).mockResolvedValue(() => {});
});
afterEach(() => {
  fileModeStore.showFile(null);
  installProgressStore.finishInstall("m");
  cliRunStore.endRun("run-1");
  modelRunsStore.executions.clear();
});

describe("workInProgress", () => {
  it("is false for a window with nothing under way", async () => {
    expect(await workInProgress()).toBe(false);
  });

  it.each<[string, () => unknown]>([
    ["unsaved editor text", () => fileModeStore.setFileContent("edited")],
    ["an install", () => installProgressStore.startInstall("m")],
    ["a model run", () => void modelRunsStore.startRunWithArgs("/p/.corvane", "m", ["/p/a.wav"], []).catch(() => {})],
    ["a tool run", () => cliRunStore.startRun("s", "run-1", "cli_exec", "ls")],
    ["a source of a screen", () => addWorkSource(() => true)],
  ])("is true with %s", async (_name, begin) => {
    const end = await begin();
    expect(await workInProgress()).toBe(true);
    if (typeof end === "function") {
      end();
      expect(await workInProgress()).toBe(false);
    }
  });

  it("reaches the shell through the page's answer, which ends with the banner", async () => {
    const stop = answerWorkQueries(async () => true);
    const ask = (window as unknown as { __corvaneWorkInProgress?: () => Promise<boolean> }).__corvaneWorkInProgress;
    expect(await ask?.()).toBe(true);
    stop();
    expect("__corvaneWorkInProgress" in window).toBe(false);
  });
});

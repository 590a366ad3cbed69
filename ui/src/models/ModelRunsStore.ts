// Tool runs started in this window, with their progress and results.
import { makeAutoObservable, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import { onModelRunProgress } from "@/platform/events";

/** Result object of a done event; fields as the core sends them. */
export interface RunResult {
  script?: unknown;
  language?: unknown;
  word_count?: unknown;
  output_path?: unknown;
  /** "success" when the run succeeded. */
  status?: unknown;
  error?: unknown;
  [key: string]: unknown;
}

export type ModelRunStatus = "running" | "done" | "error";

/** The fields the header reads of a run. */
export interface ModelRunSummary {
  runId: string;
  modelId: string;
  status: string;
  progress: string[];
  startedAt: number;
}

export interface ModelRun extends ModelRunSummary {
  filePaths: string[];
  status: ModelRunStatus;
  /** Event messages, oldest first. */
  progress: string[];
  result: RunResult | null;
  error: string | null;
  /** Milliseconds since the epoch. */
  startedAt: number;
}

export class ModelRunsStore {
  /** Keyed by run id, in start order. */
  executions = new Map<string, ModelRun>();
  private subscribed = false;

  constructor() {
    makeAutoObservable<this, "subscribed">(this, { subscribed: false }, { autoBind: true });
  }

  /**
   * Records a run and asks the core to start it; resolves with the run id once the command
   * has settled, rejects with the command's failure (the run then ends as failed).
   */
  async startRunWithArgs(
    storagePath: string | null | undefined,
    modelId: string,
    filePaths: string[],
    args: string[],
  ): Promise<string> {
    if (!storagePath) throw new Error("Select a folder first");
    if (filePaths.length === 0) throw new Error("At least one file required");
    this.ensureSubscribed();
    const runId = crypto.randomUUID();
    this.executions.set(runId, {
      runId,
      modelId,
      filePaths: [...filePaths],
      status: "running",
      progress: [],
      result: null,
      error: null,
      startedAt: Date.now(),
    });
    try {
      await commands.modelsRunTool(storagePath, { modelId, filePaths: [...filePaths], args: [...args], runId });
    } catch (e) {
      // Without an error event the run would stay "running" forever.
      runInAction(() => {
        const run = this.executions.get(runId);
        if (run?.status === "running") {
          run.status = "error";
          run.error = errorText(e);
        }
      });
      throw e;
    }
    return runId;
  }

  /** Subscribes to the run events once, for the life of the window. */
  ensureSubscribed() {
    if (this.subscribed) return;
    this.subscribed = true;
    onModelRunProgress(this.applyProgress).catch(() => {});
  }

  applyProgress(payload: unknown) {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    const run = typeof p.runId === "string" ? this.executions.get(p.runId) : undefined;
    if (!run) return;
    if (typeof p.message === "string") run.progress.push(p.message);
    if (p.type === "done") {
      run.status = "done";
      run.result = typeof p.result === "object" && p.result !== null ? (p.result as RunResult) : null;
    } else if (p.type === "error") {
      run.status = "error";
      run.error = typeof p.message === "string" ? p.message : "";
    }
  }

  /** Newest first. */
  get runs(): ModelRun[] {
    // Reversed before the stable sort so that of two runs started in the same millisecond the later comes first.
    return [...this.executions.values()].reverse().sort((a, b) => b.startedAt - a.startedAt);
  }

  get runningCount(): number {
    return this.runs.filter((r) => r.status === "running").length;
  }

  getRunsForModel(modelId: string): ModelRun[] {
    return this.runs.filter((r) => r.modelId === modelId);
  }

  getRunsForFile(path: string): ModelRun[] {
    return this.runs.filter((r) => r.filePaths.includes(path));
  }

  dismissRun(runId: string) {
    this.executions.delete(runId);
  }
}

export const modelRunsStore = new ModelRunsStore();

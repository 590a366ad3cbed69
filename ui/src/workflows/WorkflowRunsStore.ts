// The workflow runs of the window, one per workflow at a time. A run goes on when its
// panel is closed; the panel opened again shows it still running, and cannot start the
// same steps a second time while the first run is writing their outputs.
import { makeAutoObservable } from "mobx";
import { errorText } from "@/lib/format";
import { beginWork } from "@/window/workInProgress";
import type { RunOutcome, StepStatus } from "./runPanelLogic";
import { WorkflowChanged, type StepProgress } from "./runner";

export interface WorkflowRunState {
  running: boolean;
  statuses: StepStatus[];
  outcome: RunOutcome | null;
  raw: string | null;
}

const idle = (stepCount: number): WorkflowRunState => ({
  running: false,
  statuses: Array.from({ length: stepCount }, () => "idle"),
  outcome: null,
  raw: null,
});

export class WorkflowRunsStore {
  byKey = new Map<string, WorkflowRunState>();

  constructor() {
    makeAutoObservable(this, {}, { autoBind: true });
  }

  state(key: string, stepCount: number): WorkflowRunState {
    return this.byKey.get(key) ?? idle(stepCount);
  }

  isRunning(key: string): boolean {
    return this.byKey.get(key)?.running === true;
  }

  /** A panel shown afresh: the step marks and the outcome of a finished run are dropped. */
  resetIfIdle(key: string, stepCount: number): void {
    if (this.isRunning(key)) return;
    this.byKey.set(key, idle(stepCount));
  }

  private setStatus(key: string, index: number, status: StepStatus) {
    const s = this.byKey.get(key);
    if (!s || index < 0 || index >= s.statuses.length) return;
    s.statuses[index] = status;
  }

  private finish(key: string, outcome: RunOutcome, raw: string, marks: "all done" | "as reported" | "none") {
    const s = this.byKey.get(key);
    if (!s) return;
    s.running = false;
    s.outcome = outcome;
    s.raw = raw;
    if (marks === "all done") s.statuses = s.statuses.map(() => "done");
    // The steps shown now are others: none of them ran.
    if (marks === "none") s.statuses = [];
  }

  /** Runs `run` unless this workflow is already running; step reports update its marks. */
  async run(key: string, stepCount: number, run: (onProgress: (p: StepProgress) => void) => Promise<string>) {
    if (this.isRunning(key)) return;
    this.byKey.set(key, { ...idle(stepCount), running: true });
    // A restart for an update waits for the steps to end.
    const end = beginWork();
    try {
      const raw = await run((p) => this.setStatus(key, p.index, p.status));
      this.finish(key, "success", raw, "all done");
    } catch (e) {
      this.finish(key, "failure", errorText(e), e instanceof WorkflowChanged ? "none" : "as reported");
    } finally {
      end();
    }
  }
}

export const workflowRunsStore = new WorkflowRunsStore();

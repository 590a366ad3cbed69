// Model runs started in this window; filled in by the model-run screens.
import { makeAutoObservable } from "mobx";

export interface ModelRun {
  runId: string;
  modelId: string;
  status: string;
  progress: string[];
  startedAt: number;
}

export class ModelRunsStore {
  runs: ModelRun[] = [];

  constructor() {
    makeAutoObservable(this);
  }

  get runningCount(): number {
    return this.runs.filter((r) => r.status === "running").length;
  }
}

export const modelRunsStore = new ModelRunsStore();

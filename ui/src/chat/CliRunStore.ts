// The chat tool run whose output is live in this window, if any.
import { makeAutoObservable } from "mobx";

export interface LiveToolLog {
  name: string;
  command?: string;
  result: string;
}

export class CliRunStore {
  liveToolLog: LiveToolLog | null = null;

  constructor() {
    makeAutoObservable(this);
  }
}

export const cliRunStore = new CliRunStore();

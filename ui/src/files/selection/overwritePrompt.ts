// The question asked when a save would write over a file that changed on disk since it was read.
import { makeAutoObservable } from "mobx";
import type { OverwriteChoice } from "./editing";

export const CHANGED_ON_DISK = "The file changed on disk since you opened it";

export class OverwritePrompt {
  /** The file asked about; null while nothing is asked. */
  path: string | null = null;
  private answer: ((choice: OverwriteChoice) => void) | null = null;

  constructor() {
    makeAutoObservable<this, "answer">(this, { answer: false }, { autoBind: true });
  }

  /** Shows the question; a question still open is answered "cancel" first. */
  ask(path: string): Promise<OverwriteChoice> {
    this.answer?.("cancel");
    this.path = path;
    return new Promise((resolve) => {
      this.answer = resolve;
    });
  }

  choose(choice: OverwriteChoice) {
    const answer = this.answer;
    this.answer = null;
    this.path = null;
    answer?.(choice);
  }
}

export const overwritePrompt = new OverwritePrompt();

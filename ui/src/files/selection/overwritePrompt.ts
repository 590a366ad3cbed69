// The questions a save waits on, each shown by its dialog: writing over a file that changed on
// disk since it was read, and writing out of the project folder through a link.
import { makeAutoObservable } from "mobx";
import type { OverwriteChoice } from "./editing";

export const CHANGED_ON_DISK = "The file changed on disk since you opened it";
export const LEAVES_PROJECT = "Save outside the project?";

/** One question at a time; a question still open is answered with the cancelling answer first. */
export class SaveQuestion<Q, A> {
  /** What is asked; null while nothing is. */
  asked: Q | null = null;
  private answer: ((choice: A) => void) | null = null;

  constructor(private readonly cancelled: A) {
    makeAutoObservable<this, "answer" | "cancelled">(this, { answer: false, cancelled: false }, { autoBind: true });
  }

  ask(question: Q): Promise<A> {
    this.answer?.(this.cancelled);
    this.asked = question;
    return new Promise((resolve) => {
      this.answer = resolve;
    });
  }

  choose(choice: A) {
    const answer = this.answer;
    this.answer = null;
    this.asked = null;
    answer?.(choice);
  }

  cancel() {
    this.choose(this.cancelled);
  }
}

export type OverwritePrompt = SaveQuestion<string, OverwriteChoice>;
export const overwritePrompt: OverwritePrompt = new SaveQuestion<string, OverwriteChoice>("cancel");

/** A save of `path` that a link would take to `target`, out of the project folder. */
export interface LeavingProject {
  path: string;
  target: string;
}
export type LeaveProjectPrompt = SaveQuestion<LeavingProject, boolean>;
export const leaveProjectPrompt: LeaveProjectPrompt = new SaveQuestion<LeavingProject, boolean>(false);

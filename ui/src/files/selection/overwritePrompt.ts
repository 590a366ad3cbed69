// The questions a save waits on, each shown by its dialog: writing over a file that changed on
// disk since it was read, and writing out of the project folder through a link, which every
// other file action asks too.
import { makeAutoObservable } from "mobx";
import type { InProject, LeavesProject } from "@/platform/fs";

/** The answer to a save over a file that changed on disk since it was read. */
export type OverwriteChoice = "overwrite" | "reload" | "cancel";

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

/** What a file action does where a link takes it. */
export type LeavingAction = "save" | "trash" | "rename" | "create" | "open" | "reveal";

/** An action on `path` (a save when not said) that a link would take to `target`, out of the project folder. */
export interface LeavingProject {
  path: string;
  target: string;
  action?: LeavingAction;
}
export type LeaveProjectPrompt = SaveQuestion<LeavingProject, boolean>;
export const leaveProjectPrompt: LeaveProjectPrompt = new SaveQuestion<LeavingProject, boolean>(false);

/**
 * Runs a file action on `path` kept in the project folder (not kept when there is none): when a
 * link would take it out, the person is asked, and only their agreement runs it there. False when
 * they declined.
 */
export async function actInProject(
  action: LeavingAction,
  path: string,
  project: string | null,
  act: (inProject?: InProject) => Promise<LeavesProject | void>,
  prompt: LeaveProjectPrompt = leaveProjectPrompt,
): Promise<boolean> {
  if (project === null) {
    await act();
    return true;
  }
  const refused = await act({ project });
  if (!refused) return true;
  if (!(await prompt.ask({ path, target: refused.leavesProject, action }))) return false;
  await act({ project, leaveProject: true });
  return true;
}

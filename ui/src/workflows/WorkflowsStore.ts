// The window's saved workflows: the list of every chat session's workflows, and the
// documents loaded so far.
import { makeAutoObservable, observableRef, observableShallow, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import type { WorkflowDocumentOut, WorkflowSummary } from "@/platform/types";
import { displayLabel, searchText, workflowKey } from "./workflowList";

/** Trimmed; blank is null, so that the core uses its own storage root. */
function storageArg(storagePath: string | null | undefined): string | null {
  const trimmed = typeof storagePath === "string" ? storagePath.trim() : "";
  return trimmed === "" ? null : trimmed;
}

export class WorkflowsStore {
  list: WorkflowSummary[] = [];
  listLoading = false;
  listError: string | null = null;
  detailByKey = new Map<string, WorkflowDocumentOut>();

  constructor() {
    makeAutoObservable(
      this,
      { list: observableRef, detailByKey: observableShallow, displayLabel: false, searchText: false },
      { autoBind: true },
    );
  }

  async loadList(storagePath: string | null | undefined): Promise<void> {
    this.listLoading = true;
    this.listError = null;
    try {
      const rows = await commands.workflowList(storageArg(storagePath));
      runInAction(() => {
        this.list = Array.isArray(rows) ? rows : [];
      });
    } catch (e) {
      runInAction(() => {
        this.list = [];
        this.listError = errorText(e);
      });
    } finally {
      runInAction(() => {
        this.listLoading = false;
      });
    }
  }

  /** The document, cached under the ids as passed; null when blank ids, a failure or no answer. */
  async loadWorkflow(
    storagePath: string | null | undefined,
    sessionId: string,
    workflowId: string,
  ): Promise<WorkflowDocumentOut | null> {
    if (sessionId.trim() === "" || workflowId.trim() === "") return null;
    try {
      const doc = await commands.workflowGet({
        storagePath: storageArg(storagePath),
        sessionId: sessionId.trim(),
        workflowId: workflowId.trim(),
      });
      if (doc === null || doc === undefined) return null;
      runInAction(() => this.detailByKey.set(workflowKey(sessionId, workflowId), doc));
      return doc;
    } catch {
      return null;
    }
  }

  getWorkflow(sessionId: string, workflowId: string): WorkflowDocumentOut | undefined {
    return this.detailByKey.get(workflowKey(sessionId, workflowId));
  }

  async deleteWorkflow(storagePath: string | null | undefined, sessionId: string, workflowId: string): Promise<void> {
    const session = sessionId.trim();
    const workflow = workflowId.trim();
    if (session === "" || workflow === "") throw new Error("session_id and workflow_id are required");
    await commands.workflowDelete({ storagePath: storageArg(storagePath), sessionId: session, workflowId: workflow });
    runInAction(() => {
      this.detailByKey.delete(workflowKey(session, workflow));
      this.detailByKey.delete(workflowKey(sessionId, workflowId));
      this.list = this.list.filter((row) => !(row.session_id === session && row.workflow_id === workflow));
    });
  }

  displayLabel(summary: WorkflowSummary): string {
    return displayLabel(summary);
  }

  searchText(summary: WorkflowSummary): string {
    return searchText(summary);
  }
}

export const workflowsStore = new WorkflowsStore();

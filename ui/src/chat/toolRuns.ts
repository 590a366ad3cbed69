// The tool calls of one chat session as this page runs them: automatic ones
// stored as running first with what they print kept as they go, approved ones
// marked running before they run, each run's live output, and Stop. What a run
// came to is stored with its call before anything goes to the server, so the
// timeline tells what ran whatever happens to the exchange after.
import { errorText } from "@/lib/format";
import { windowLabel } from "@/platform/bridge";
import * as commands from "@/platform/commands";
import { beginWork } from "@/window/workInProgress";
import { toActivitySummary } from "./activitySummary";
import { chatServerBaseUrl } from "./ChatServerClient";
import * as sessions from "./ChatSessionStore";
import type { ChatItem } from "./ChatSessionStore";
import { cliRunStore } from "./CliRunStore";
import type { ShownCall } from "./shownTool";

// How often what a running tool printed is stored (ms).
export const OUTPUT_KEPT_EVERY_MS = 1000;

const STATUS_TITLES: Record<string, string> = {
  skill_read: "Reading guidance…",
  models_checker: "Checking what’s installed…",
  build_workflows: "Planning your steps…",
  fix_workflow: "Updating your plan…",
  workflow_execution: "Running your workflow…",
  cli_exec: "Running a tool…",
};

export function toolStatusTitle(name: unknown): string {
  const key = typeof name === "string" ? name.trim() : "";
  return STATUS_TITLES[key] ?? "Thinking…";
}

const SESSION_TOOLS = new Set(["build_workflows", "fix_workflow", "workflow_execution"]);

/** Workflow tools learn which chat session they belong to. */
export function withSessionId(name: string, input: unknown, sessionId: string): unknown {
  if (!SESSION_TOOLS.has(name)) return input;
  const base = typeof input === "object" && input !== null && !Array.isArray(input) ? input : {};
  return { ...base, session_id: sessionId };
}

export type TrustLevel = "auto" | "user_approved";

/** A finished run as its log holds it. */
export interface ToolRunLog {
  toolUseId: string;
  name: string;
  command?: string;
  result: string;
  activitySummary?: string;
  /** Kept with the log (the code of a Python step). */
  input?: unknown;
}

/** What an approved run came to: stopped with what it printed, or its log, stored. */
export type ApprovedRun = { stopped: true; output: string } | { stopped: false; log: ToolRunLog };

const idOf = (item: ChatItem) => item.toolUseId ?? item.tool_use_id;

/** The timeline item of a log: it replaces the call, or an earlier log, of the same id, else comes last. */
export function withToolLog(items: ChatItem[], r: ToolRunLog, createdAt: string): ChatItem[] {
  const summary = typeof r.activitySummary === "string" ? r.activitySummary.trim() : "";
  const log: ChatItem = {
    type: "toolLog",
    toolUseId: r.toolUseId,
    name: r.name,
    command: r.command ?? null,
    result: r.result,
    createdAt,
    ...(r.input !== undefined && r.input !== null ? { input: r.input } : {}),
    ...(summary !== "" ? { activitySummary: summary } : {}),
  };
  const at = items.findIndex((i) => (i.type === "tool" || i.type === "toolLog") && idOf(i) === r.toolUseId);
  return at >= 0 ? [...items.slice(0, at), log, ...items.slice(at + 1)] : [...items, log];
}

/** Only a Python step keeps its input with its log. */
export function keptInput(name: string, input: unknown): unknown {
  return name === "python_exec" ? input : undefined;
}

export interface ToolRunsDeps {
  storagePath: () => string | null;
  newId?: () => string;
}

export class ToolRuns {
  // Runs of this page still running, which Stop ends.
  private runIds = new Set<string>();

  constructor(
    readonly sessionId: string,
    private readonly deps: ToolRunsDeps,
  ) {}

  private get storage(): string | null {
    const p = this.deps.storagePath();
    return p && p.trim() !== "" ? p : null;
  }

  /** The one-line label of a call; its name when the core cannot make one. */
  async displayOf(name: string, input: unknown): Promise<string> {
    try {
      return await commands.chatToolFormatDisplay({ name, input });
    } catch {
      return name;
    }
  }

  /** The summary line of a call's explanation, if it has one. */
  async summaryOf(name: string, input: unknown): Promise<string | undefined> {
    let explanation = "";
    try {
      explanation = await commands.chatToolFormatExplanation({ name, input });
    } catch {
      // No summary.
    }
    return explanation.trim() !== "" ? toActivitySummary(explanation) : undefined;
  }

  /** Runs a call with its output live in this window; a failure is its result. */
  async run(a: { name: string; input: unknown; trustLevel: TrustLevel }): Promise<string> {
    const storage = this.storage;
    if (!this.sessionId || storage === null) return "Error: missing session or storage";
    const runId = (this.deps.newId ?? (() => crypto.randomUUID()))();
    // Counted on its own: a tool run of another chat may take over the live output meanwhile.
    const end = beginWork();
    try {
      const display = await this.displayOf(a.name, a.input);
      await cliRunStore.startRun(this.sessionId, runId, a.name, display);
      this.runIds.add(runId);
      try {
        return await commands.chatToolExecute({
          name: a.name,
          input: a.input,
          storagePath: storage,
          llmServerUrl: chatServerBaseUrl() ?? undefined,
          trustLevel: a.trustLevel,
          sessionId: this.sessionId,
          runId,
          window: windowLabel(),
        });
      } finally {
        this.runIds.delete(runId);
        cliRunStore.endRun(runId);
      }
    } catch (e) {
      return `Error: ${errorText(e)}`;
    } finally {
      end();
    }
  }

  /**
   * Runs one automatic tool: stored as running first (so a run cut short is still seen),
   * what it prints kept with that entry as it goes. Answers its log, not stored yet.
   */
  async runAutomatic(storage: string, tool: { id: string; name: string; input: unknown }): Promise<ToolRunLog> {
    const input = withSessionId(tool.name, tool.input ?? {}, this.sessionId);
    const display = await this.displayOf(tool.name, input);
    const stored =
      tool.id !== "" &&
      (await sessions.appendRunningAutomaticTool(storage, this.sessionId, tool.id, tool.name, display, input).then(
        () => true,
        () => false,
      ));
    const stopKeeping = stored ? this.keepOutput(storage, tool.id) : () => {};
    let result: string;
    try {
      result = await this.run({ name: tool.name, input, trustLevel: "auto" });
    } finally {
      stopKeeping();
    }
    const activitySummary = await this.summaryOf(tool.name, input);
    return { toolUseId: tool.id, name: tool.name, command: display, result, activitySummary };
  }

  /**
   * Runs an approved call, its item marked running first (`onRunning` shows it). Stopped
   * (`signal` aborted), the item is stored as stopped with what the run printed; finished,
   * its log replaces the item before the result goes to the server.
   */
  async runApproved(
    storage: string,
    toolUseId: string,
    call: ShownCall,
    signal: AbortSignal,
    onRunning: () => void,
  ): Promise<ApprovedRun> {
    await sessions.setToolStatus(storage, this.sessionId, toolUseId, "running", undefined, true);
    onRunning();
    const name = call.name;
    const input = withSessionId(name, call.input ?? {}, this.sessionId);
    const display = await commands.chatToolFormatDisplay({ name, input });
    const result = await this.run({ name, input, trustLevel: "user_approved" });
    if (signal.aborted) {
      // Stopped: the run was ended; what it printed stays with its card.
      await sessions.setToolStatus(storage, this.sessionId, toolUseId, "stopped", result);
      return { stopped: true, output: result };
    }
    const activitySummary = await this.summaryOf(name, input);
    const log: ToolRunLog = {
      toolUseId,
      name,
      command: display,
      result,
      activitySummary,
      input: keptInput(name, input),
    };
    await this.storeLog(storage, log);
    return { stopped: false, log };
  }

  /** Stores a run's log in place of its call (or of its earlier log). */
  async storeLog(storage: string, r: ToolRunLog): Promise<void> {
    await sessions.replaceToolWithLog(
      storage,
      this.sessionId,
      r.toolUseId,
      r.name,
      r.command,
      r.result,
      r.input,
      r.activitySummary,
    );
  }

  /** Keeps what a running automatic tool printed with its stored entry, every so often while it runs. */
  private keepOutput(storage: string, toolUseId: string): () => void {
    let kept = "";
    const timer = setInterval(() => {
      const runId = cliRunStore.activeRunId;
      const live = cliRunStore.liveToolLog;
      if (runId === null || live === null || !this.runIds.has(runId)) return;
      const output = live.result;
      if (output === kept) return;
      kept = output;
      void sessions.setToolStatus(storage, this.sessionId, toolUseId, "running", output, true).catch(() => {});
    }, OUTPUT_KEPT_EVERY_MS);
    return () => clearInterval(timer);
  }

  /** Ends this page's runs that are still running. */
  stop(): void {
    for (const runId of this.runIds) void commands.chatToolStop(runId).catch(() => {});
  }
}

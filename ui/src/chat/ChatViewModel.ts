// Everything one shown chat session does: loading it, sending messages,
// handling the answer's events, running the tools the server asks for,
// approvals, Stop and installs from tool cards. The view renders its state.
import { makeObservable, observable, observableRef, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import type { ModelToolStatus, PendingChatState } from "@/platform/types";
import { installProgressStore, modelsStore, runtimeDepFromError } from "@/models";
import { continueWhenIdle } from "./catalogCheck";
import * as client from "./ChatServerClient";
import * as sessions from "./ChatSessionStore";
import type { ChatStreamEvent, ToolResultForServer } from "./ChatServerClient";
import type { ChatItem, ChatSession } from "./ChatSessionStore";
import type { ShownCall } from "./shownTool";
import { StreamedTextPainter, type FrameClock } from "./streamedText";
import {
  keptInput,
  OUTPUT_KEPT_EVERY_MS,
  toolStatusTitle,
  ToolRuns,
  withToolLog,
  type ToolRunLog,
  type TrustLevel,
} from "./toolRuns";

export const DEFAULT_CHAT_MODEL = "claude-haiku-4-5-20251001";
export const PENDING_TOOL_NOT_FOUND = "Pending tool not found in session";
export const CUT_OFF_ERROR = "Error: The answer was cut off before it finished. What arrived is kept above.";
export const INTERRUPTED_ERROR = "Error: The answer was interrupted before it finished. What arrived is kept above.";
export const STOPPED_BEFORE_SENT = "Stopped before your message was sent. It is back in the message box.";
export const SESSION_BUSY = "This session is answering in another window. Send it again once that answer has ended.";
/** How often a running exchange renews its claim on the session (ms); an unrenewed claim lapses after 20 s. */
export const CLAIM_RENEW_MS = 5_000;
/** Another window's exchange holds the session. */
export class SessionBusy extends Error {}
/** The banner for a message that never reached the server, with why. */
export function notSentText(reason: string): string {
  const said = /[.!?]$/.test(reason.trim()) ? reason.trim() : `${reason.trim()}.`;
  return `Your message was not sent: ${said} It is back in the message box.`;
}
const SERVER_ERROR = "The chat server reported an error.";
/** The status line while the server has sent nothing for a long time; Stop stays. */
export const SERVER_SILENT = "The chat server has not answered yet.";

const userMessage = (text: string): ChatItem => ({ type: "message", role: "user", content: text });
const cutOffMessage = (text: string): ChatItem => ({
  type: "message",
  role: "assistant",
  content: text,
  cut_off: true,
});
const stoppedMessage = (text: string): ChatItem => ({
  type: "message",
  role: "assistant",
  content: text,
  stopped: true,
});

/** One exchange with the server: a message or an approval, and the answer to it. */
interface Exchange {
  readonly controller: AbortController;
  /** Ended by the person's Stop. */
  stopped: boolean;
  /** Aborted by a newer exchange of the same view. */
  replaced: boolean;
  /** Its request went out to the server. */
  posted: boolean;
  /** Storing the text that had arrived when the person stopped it. */
  stopStored: Promise<void>;
}

function newExchange(): Exchange {
  return {
    controller: new AbortController(),
    stopped: false,
    replaced: false,
    posted: false,
    stopStored: Promise.resolve(),
  };
}

const isAbort = (e: unknown) => (e as { name?: string } | null)?.name === "AbortError";

/** A failure as the banner shows it: the interface's own errors with "Error: ", the core's texts as given. */
function failureText(e: unknown): string {
  return e instanceof Error ? `Error: ${e.message}` : errorText(e);
}

export interface StreamingToolLog {
  name: string;
  command?: string;
  result: string;
  activitySummary?: string;
}

export interface ToolStatusEntry {
  modelId: string;
  toolStatus: ModelToolStatus;
}

function nonBlank(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v.trim() : null;
}

function findTool(session: ChatSession | null, toolUseId: string): ChatItem | undefined {
  return session?.messages.find((i) => i.type === "tool" && (i.toolUseId ?? i.tool_use_id) === toolUseId);
}

export interface ChatViewDeps extends FrameClock {
  storagePath: () => string | null;
  newId?: () => string;
}

export class ChatViewModel {
  session: ChatSession | null = null;
  isStreaming = false;
  streamingContent = "";
  streamingToolLogs: StreamingToolLog[] = [];
  toolStatusMap: Record<string, ToolStatusEntry> = {};
  approvingToolId: string | null = null;
  installingModelId: string | null = null;
  runtimeDep: string | null = null;
  error: string | null = null;
  streamingStatusLabel: string | null = null;
  /** A message that was not sent, handed back to the message box (a new object each time). */
  returnedDraft: { text: string } | null = null;
  /** An exchange of another window holds this session now. */
  busyElsewhere = false;

  // Working values that do not repaint.
  private unstored = "";
  private sending = false;
  // The latest exchange; events of any other one no longer reach the screen.
  private current: Exchange = newExchange();
  // The end of the exchange before the latest, whose writes to the session come first.
  private previousEnd: Promise<void> = Promise.resolve();
  private initialTakenFor: string | null = null;
  private lookups = new Set<string>();
  private readonly tools: ToolRuns;
  // Reads the session again while another page runs one of its tools.
  private followTimer: ReturnType<typeof setTimeout> | null = null;
  // Reads the session again after another page changed it.
  private changeTimer: ReturnType<typeof setTimeout> | null = null;
  // Who this view's exchanges claim the session as.
  private readonly holder: string;
  // How many of this view's exchanges hold the session now.
  private holding = 0;

  // Streamed text reaches the screen at most once per frame.
  private readonly painter: StreamedTextPainter;

  constructor(
    readonly sessionId: string,
    private readonly deps: ChatViewDeps,
  ) {
    this.tools = new ToolRuns(sessionId, deps);
    this.holder = deps.newId?.() ?? crypto.randomUUID();
    this.painter = new StreamedTextPainter((text) => {
      this.update(() => {
        this.streamingContent += text;
      });
    }, deps);
    makeObservable(this, {
      session: observableRef,
      isStreaming: observable,
      streamingContent: observable,
      streamingToolLogs: observableRef,
      toolStatusMap: observableRef,
      approvingToolId: observable,
      installingModelId: observable,
      runtimeDep: observable,
      error: observable,
      streamingStatusLabel: observable,
      returnedDraft: observableRef,
      busyElsewhere: observable,
    });
  }

  private get storage(): string | null {
    const p = this.deps.storagePath();
    return p && p.trim() !== "" ? p : null;
  }

  private set<K extends keyof this>(key: K, value: this[K]) {
    runInAction(() => {
      this[key] = value;
    });
  }

  private update(fn: () => void) {
    runInAction(fn);
  }

  get isSending(): boolean {
    return this.sending;
  }

  // -------------------------------------------------------------------------
  // Loading

  /** Reads the stored session again; `alongWith` changes more in the same update, or alone when it cannot be read. */
  async reloadSession(alongWith?: () => void): Promise<void> {
    const storage = this.storage;
    if (!this.sessionId || storage === null) {
      if (alongWith) this.update(alongWith);
      return;
    }
    try {
      const session = await sessions.getSession(storage, this.sessionId);
      this.update(() => {
        this.session = session;
        if (session) {
          this.streamingToolLogs = [];
          this.toolStatusMap = {};
          this.lookups.clear();
          const running = session.messages.find(
            (i) => i.type === "tool" && i.status === "running" && i.automatic !== true,
          );
          this.approvingToolId = running ? String(running.toolUseId ?? "") || null : null;
        }
        alongWith?.();
      });
      void this.lookUpToolStatuses();
      if (session) void this.closeInterruptedAutomaticRun(storage, session);
      this.followOtherPagesRun(session);
    } catch (e) {
      this.update(() => {
        this.error = errorText(e);
        alongWith?.();
      });
    }
  }

  /**
   * A tool that runs while this page sends nothing is another page's (another window's, or
   * this window's before it loaded anew): the session is read again every so often, so its
   * output shows as it is kept and its end (a log, or interrupted) as it comes.
   */
  private followOtherPagesRun(session: ChatSession | null) {
    if (this.followTimer !== null) clearTimeout(this.followTimer);
    this.followTimer = null;
    const running = session?.messages.some((i) => i.type === "tool" && i.status === "running") ?? false;
    if (!running || this.sending) return;
    this.followTimer = setTimeout(() => {
      this.followTimer = null;
      if (!this.sending) void this.reloadSession();
    }, OUTPUT_KEPT_EVERY_MS);
  }

  /**
   * An automatic tool cut short by the program's end will never send its result: the server's
   * stored state that waits for it is closed, so nothing tries to resume it.
   */
  private async closeInterruptedAutomaticRun(storage: string, session: ChatSession): Promise<void> {
    const ids = new Set(
      session.messages
        .filter((i) => i.type === "tool" && i.automatic === true && i.status === "interrupted")
        .map((i) => String(i.toolUseId ?? "")),
    );
    if (ids.size === 0) return;
    try {
      const state = await commands.chatPendingLoad({ storagePath: storage, sessionId: this.sessionId });
      const tools = state?.kind === "local_auto_tools" && Array.isArray(state.tools) ? state.tools : [];
      if (tools.some((t) => ids.has(String(t?.id ?? "")))) await sessions.deletePendingState(storage, this.sessionId);
    } catch {
      // Left as it is; the next message replaces it.
    }
  }

  /**
   * The catalog model behind each pending `cli_exec` command, with its status. The line is
   * made from the stored input, which is what Approve runs, not taken from the stored description.
   */
  async lookUpToolStatuses(): Promise<void> {
    for (const item of this.session?.messages ?? []) {
      if (item.type !== "tool" || item.name !== "cli_exec") continue;
      const id = String(item.toolUseId ?? "");
      if (id === "" || this.toolStatusMap[id] || this.lookups.has(id)) continue;
      this.lookups.add(id);
      const input = item.input ?? {};
      void this.tools.displayOf("cli_exec", input).then((command) => {
        if (command.trim() !== "") return this.lookUpToolStatus(id, command);
      });
    }
  }

  private async lookUpToolStatus(toolUseId: string, command: string): Promise<void> {
    try {
      const modelId = await commands.modelsResolveCommandToModelId(command);
      if (!modelId) return;
      const toolStatus = await commands.modelsCheckToolStatus(modelId);
      this.set("toolStatusMap", { ...this.toolStatusMap, [toolUseId]: { modelId, toolStatus } });
    } catch {
      // No entry: the card offers no install.
    }
  }

  // -------------------------------------------------------------------------
  // Sending

  /**
   * Starts a new exchange; one still running is aborted. `previous` ends when the exchange
   * before has ended, so that what it stores comes before anything of the new one; `end`
   * is called once the new exchange has ended.
   */
  private beginExchange(): { ex: Exchange; previous: Promise<void>; end: () => void } {
    const old = this.current;
    if (!old.stopped) {
      old.replaced = true;
      old.controller.abort();
    }
    const ex = newExchange();
    this.current = ex;
    const previous = this.previousEnd;
    let end: () => void = () => {};
    this.previousEnd = new Promise<void>((resolve) => (end = resolve));
    return { ex, previous, end };
  }

  private startStreamingState(text: string) {
    this.update(() => {
      if (this.session) this.session = { ...this.session, messages: [...this.session.messages, userMessage(text)] };
      this.isStreaming = true;
      this.streamingContent = "";
      this.streamingStatusLabel = null;
      this.streamingToolLogs = [];
      this.toolStatusMap = {};
      this.error = null;
    });
    this.lookups.clear();
    this.painter.cancel();
    this.unstored = "";
  }

  async sendMessage(text: string): Promise<void> {
    if (!this.sessionId || this.storage === null || this.sending || !this.session) return;
    await this.exchangeWithMessage(text, true);
  }

  /** Sends the first message a page or panel brought along, once per session id. */
  async sendInitial(text: string, onConsume?: () => void): Promise<void> {
    if (text.trim() === "" || !this.sessionId || this.storage === null || !this.session) return;
    if (this.initialTakenFor === this.sessionId) return;
    this.initialTakenFor = this.sessionId;
    onConsume?.();
    await this.exchangeWithMessage(text, false);
  }

  /**
   * Shows, stores and sends one user message. The server gets the stored
   * history with the new message once at its end, whatever was shown.
   */
  private async exchangeWithMessage(text: string, setModel: boolean): Promise<void> {
    const storage = this.storage as string;
    // The session as it was before this message.
    let history = this.session as ChatSession;
    this.sending = true;
    this.startStreamingState(text);
    const { ex, previous, end } = this.beginExchange();
    let stored = false;
    let release = () => {};
    try {
      await previous;
      if (ex.stopped) throw new DOMException("Stopped before the message was stored.", "AbortError");
      release = await this.holdSession(storage);
      if (setModel && !nonBlank(history.model)) {
        const updated = await sessions.updateSessionModel(storage, this.sessionId, DEFAULT_CHAT_MODEL);
        if (updated) {
          const base: ChatSession = {
            ...(updated as unknown as ChatSession),
            messages: sessions.normalizeSessionItems(updated.messages as unknown as ChatItem[]),
          };
          history = base;
          this.update(() => {
            this.session = { ...base, messages: [...base.messages, userMessage(text)] };
          });
        }
      }
      await sessions.appendSessionMessage(storage, this.sessionId, "user", text);
      stored = true;
      const toSend = await this.storedSessionEndingWith(storage, history, text);
      await client.streamChat(
        storage,
        this.sessionId,
        text,
        toSend,
        this.eventsOf(ex),
        ex.controller.signal,
        this.onSilence,
        () => (ex.posted = true),
      );
      await this.endedWithoutFinalEvent(ex);
    } catch (e) {
      await this.exchangeFailed(e, ex, { text, stored });
    } finally {
      release();
      end();
    }
  }

  /**
   * Claims the session for this view's exchange, renewed while it runs; refused while an
   * exchange of another window holds it. Answers what releases it.
   */
  private async holdSession(storage: string): Promise<() => void> {
    if (!(await sessions.claimExchange(storage, this.sessionId, this.holder))) throw new SessionBusy(SESSION_BUSY);
    this.holding += 1;
    const renew = setInterval(
      () => void sessions.claimExchange(storage, this.sessionId, this.holder).catch(() => {}),
      CLAIM_RENEW_MS,
    );
    return () => {
      this.holding -= 1;
      clearInterval(renew);
      void sessions.releaseExchange(storage, this.sessionId, this.holder).catch(() => {});
    };
  }

  /**
   * Another page changed this session, or an exchange began or ended for it: the stored
   * session is read again, unless this view's own exchange is what changes it.
   */
  sessionChanged(change: { id: string; busy?: boolean; holder?: string }): void {
    if (change.id !== this.sessionId) return;
    // The news of this view's own exchange, and what it stores while it holds the session
    // (after an approval card, too, when it no longer sends), are its own doing.
    if (change.holder === this.holder || this.sending || this.holding > 0) return;
    if (change.busy !== undefined) this.set("busyElsewhere", change.busy);
    if (this.changeTimer !== null) return;
    this.changeTimer = setTimeout(() => {
      this.changeTimer = null;
      if (!this.sending) void this.reloadSession();
    }, 100);
  }

  /** The stored session, which now ends with the message; the history shown before it when it cannot be read. */
  private async storedSessionEndingWith(storage: string, history: ChatSession, text: string): Promise<ChatSession> {
    try {
      const stored = await sessions.getSession(storage, this.sessionId);
      const last = stored?.messages[stored.messages.length - 1];
      if (stored && last?.type === "message" && last.role === "user" && last.content === text) return stored;
    } catch {
      // The history shown is the next best thing.
    }
    return { ...history, messages: [...history.messages, userMessage(text)] };
  }

  /**
   * How an exchange that failed ends. A message that never reached the server goes back to
   * the box; an answer the person stopped was kept by Stop; any other failure keeps what
   * arrived, marked, and says what happened.
   */
  private async exchangeFailed(e: unknown, ex: Exchange, message?: { text: string; stored: boolean }) {
    if (message && (!ex.posted || e instanceof client.ServerUnreachable)) {
      await this.giveBack(ex, message, isAbort(e) ? STOPPED_BEFORE_SENT : notSentText(errorText(e)));
      return;
    }
    if (isAbort(e) && ex.stopped) {
      await ex.stopStored;
      if (ex === this.current) await this.reloadSession().catch(() => {});
      return;
    }
    if (ex !== this.current || (isAbort(e) && ex.replaced)) return;
    await this.keepCutOffText(isAbort(e) ? INTERRUPTED_ERROR : failureText(e));
  }

  /**
   * A message that did not reach the server: taken out of the session and the transcript
   * and handed back to the message box, with `notice` in the banner.
   */
  private async giveBack(ex: Exchange, message: { text: string; stored: boolean }, notice: string) {
    const { text } = message;
    let stays = false;
    const storage = this.storage;
    if (message.stored && storage !== null) {
      try {
        stays = !(await sessions.takeBackUserMessage(storage, this.sessionId, text));
      } catch {
        stays = true;
      }
    }
    if (ex === this.current) this.takeStreamedText(true);
    this.update(() => {
      if (this.session && !stays) {
        const messages = [...this.session.messages];
        let at = messages.length - 1;
        while (
          at >= 0 &&
          !(messages[at].type === "message" && messages[at].role === "user" && messages[at].content === text)
        )
          at--;
        if (at !== -1) messages.splice(at, 1);
        this.session = { ...this.session, messages };
      }
      this.error = stays ? `${notice} It also stays in the session's history.` : notice;
      this.returnedDraft = { text };
    });
  }

  /**
   * A stream that ended without "done", "error" or a pending approval was cut
   * off: what arrived is kept, marked, and the banner says so.
   */
  private async endedWithoutFinalEvent(ex: Exchange) {
    if (ex === this.current && this.isStreaming && !ex.stopped) await this.keepCutOffText(CUT_OFF_ERROR);
  }

  /**
   * Ends streaming after a failure: the text that arrived is stored and shown
   * as an answer that was cut off, never dropped, and `error` is shown.
   */
  private async keepCutOffText(error: string) {
    const text = this.takeStreamedText(true);
    this.update(() => {
      this.error = error;
      if (text !== "" && this.session) {
        this.session = { ...this.session, messages: [...this.session.messages, cutOffMessage(text)] };
      }
    });
    const storage = this.storage;
    if (text === "" || storage === null) return;
    try {
      await sessions.appendSessionMessage(storage, this.sessionId, "assistant", text, { cutOff: true });
    } catch (e) {
      this.set("error", `${error} ${errorText(e)}`);
    }
  }

  /** The composer's send: the draft with the attached files' names. */
  composeText(draft: string, attachments: { id: string; name: string; path?: string }[]): string | null {
    // The draft goes as typed or pasted, its blanks and indentation kept; a blank one is no text.
    const text = draft.trim() === "" ? "" : draft;
    if (text === "" && attachments.length === 0) return null;
    if (attachments.length === 0) return text;
    const names = attachments.map((a) => (a.id.startsWith("path-") ? (a.path ?? a.name) : a.name)).join(", ");
    const line = `[Attached: ${names}]`;
    return text === "" ? line : `${text}\n\n${line}`;
  }

  // -------------------------------------------------------------------------
  // Events of the answer

  private onSilence = (silent: boolean) => {
    if (this.current.stopped || !this.isStreaming) return;
    if (silent) this.set("streamingStatusLabel", SERVER_SILENT);
    else if (this.streamingStatusLabel === SERVER_SILENT) this.set("streamingStatusLabel", null);
  };

  /** The events of the latest exchange. */
  handleStreamEvent = (event: ChatStreamEvent): Promise<void> | undefined => this.handleEvent(event, this.current);

  /** The handler of one exchange's events. */
  private eventsOf(ex: Exchange) {
    return (event: ChatStreamEvent) => this.handleEvent(event, ex);
  }

  // Text and status events are handled at once, without a promise: a fast stream brings
  // thousands of them a second. The others may wait for the core. Those of the answer's
  // text and end count only for the latest exchange, and not once it was stopped.
  private handleEvent(event: ChatStreamEvent, ex: Exchange): Promise<void> | undefined {
    const e = event as Record<string, unknown>;
    const ignored = ex.stopped || ex !== this.current;
    switch (e.type) {
      case "start":
        if (!ignored) this.set("streamingStatusLabel", null);
        return;
      case "toolPreparing":
        if (!ignored) this.set("streamingStatusLabel", nonBlank(e.explanationTitle) ?? toolStatusTitle(e.name));
        return;
      case "text": {
        if (ignored || typeof e.data !== "string" || e.data === "") return;
        if (this.streamingStatusLabel !== null) this.set("streamingStatusLabel", null);
        this.unstored += e.data;
        this.painter.push(e.data);
        return;
      }
      default:
        return this.handleEventAfterText(e, ex);
    }
  }

  private async handleEventAfterText(e: Record<string, unknown>, ex: Exchange): Promise<void> {
    switch (e.type) {
      case "toolResult":
        if (typeof e.name === "string" && typeof e.toolUseId === "string" && e.toolUseId !== "") {
          await this.onToolResult({
            toolUseId: e.toolUseId,
            name: e.name,
            command: typeof e.command === "string" ? e.command : undefined,
            result: typeof e.result === "string" ? e.result : "",
            activitySummary: typeof e.activitySummary === "string" ? e.activitySummary : undefined,
          });
        }
        return;
      case "pendingState":
        await this.onPendingState((e.state ?? null) as PendingChatState | null, ex);
        return;
      case "pendingApproval":
        if (typeof e.toolUseId === "string" && e.toolUseId !== "") await this.onPendingApproval(e);
        return;
      case "done": {
        if (ex.stopped || ex !== this.current) return;
        await this.painter.paintedOut();
        if (ex.stopped || ex !== this.current) return;
        const text = this.unstored;
        this.unstored = "";
        const storage = this.storage;
        if (text !== "" && storage !== null)
          await sessions.appendSessionMessage(storage, this.sessionId, "assistant", text);
        // The stored answer replaces the streamed one in the same update, so the transcript
        // keeps what it drew of it.
        await this.reloadSession(() => this.endStreaming());
        return;
      }
      case "error":
        if (ex.stopped || ex !== this.current) return;
        await this.keepCutOffText(`Error: ${nonBlank(e.message) ?? nonBlank(e.error) ?? SERVER_ERROR}`);
        return;
      default:
        return;
    }
  }

  private endStreaming() {
    this.sending = false;
    this.update(() => {
      this.isStreaming = false;
      this.streamingContent = "";
      this.streamingStatusLabel = null;
      this.approvingToolId = null;
    });
  }

  private async storeUnstoredText(storage: string) {
    const text = this.unstored;
    if (text === "") return;
    this.unstored = "";
    this.painter.drop();
    this.set("streamingContent", "");
    await sessions.appendSessionMessage(storage, this.sessionId, "assistant", text);
    this.update(() => {
      if (this.session) {
        this.session = {
          ...this.session,
          messages: [...this.session.messages, { type: "message", role: "assistant", content: text }],
        };
      }
    });
  }

  private async onToolResult(r: ToolRunLog) {
    this.update(() => {
      this.streamingToolLogs = [
        ...this.streamingToolLogs,
        { name: r.name, command: r.command, result: r.result, activitySummary: r.activitySummary },
      ];
      this.approvingToolId = null;
    });
    const storage = this.storage;
    if (!this.sessionId || storage === null) return;
    await this.storeUnstoredText(storage);
    const tool = findTool(this.session, r.toolUseId);
    const log = { ...r, input: tool ? keptInput(String(tool.name), tool.input) : undefined };
    await this.tools.storeLog(storage, log);
    this.showLog(log);
  }

  private showLog(log: ToolRunLog) {
    this.update(() => {
      if (this.session)
        this.session = { ...this.session, messages: withToolLog(this.session.messages, log, sessions.nowText()) };
    });
  }

  private async onPendingState(state: PendingChatState | null, ex: Exchange) {
    const storage = this.storage;
    if (!this.sessionId || storage === null) return;
    if (state === null) {
      await sessions.deletePendingState(storage, this.sessionId);
      return;
    }
    await sessions.savePendingState(storage, this.sessionId, state);
    const tools = state.kind === "local_auto_tools" && Array.isArray(state.tools) ? state.tools : [];
    if (tools.length === 0) return;
    // What the assistant said before its tools is stored before they run, so
    // nothing shown is lost if the program ends meanwhile.
    await this.storeUnstoredText(storage);
    const results: ToolResultForServer[] = [];
    const over = () => ex.stopped || ex.replaced;
    for (const tool of tools) {
      if (over()) return;
      const name = typeof tool?.name === "string" ? tool.name : "";
      const id = typeof tool?.id === "string" ? tool.id : String(tool?.id ?? "");
      this.set("streamingStatusLabel", toolStatusTitle(name));
      const log = await this.tools.runAutomatic(storage, { id, name, input: tool?.input });
      await this.handleEvent({ type: "toolResult", ...log }, ex);
      results.push({ toolUseId: id, content: log.result });
    }
    this.set("streamingStatusLabel", null);
    if (over()) return;
    await client.resumeLocalTools(
      storage,
      this.sessionId,
      results,
      this.eventsOf(ex),
      ex.controller.signal,
      this.onSilence,
    );
  }

  private async onPendingApproval(e: Record<string, unknown>) {
    const toolUseId = e.toolUseId as string;
    const name = nonBlank(e.name) ?? "cli_exec";
    const input = e.input ?? {};
    const display = await this.tools.displayOf(name, input);
    const explanationText = await commands.chatToolFormatExplanation({ name, input }).catch(() => "");
    const explanation = nonBlank(explanationText) ?? nonBlank(e.explanationTitle);
    const text = this.takeStreamedText(false);
    const storage = this.storage;
    if (this.sessionId && storage !== null) {
      if (text !== "") await sessions.appendSessionMessage(storage, this.sessionId, "assistant", text);
      await sessions.appendPendingTool(storage, this.sessionId, toolUseId, name, display, explanation, e.input);
    }
    const now = sessions.nowText();
    const tool: ChatItem = {
      type: "tool",
      toolUseId,
      name,
      command: display,
      explanation,
      input,
      status: "pending",
      createdAt: now,
      updatedAt: now,
    };
    this.update(() => {
      if (!this.session) return;
      const added: ChatItem[] = text !== "" ? [{ type: "message", role: "assistant", content: text }, tool] : [tool];
      this.session = { ...this.session, messages: [...this.session.messages, ...added] };
    });
    if (name === "cli_exec" && display.trim() !== "") {
      this.lookups.add(toolUseId);
      void this.lookUpToolStatus(toolUseId, display);
    }
  }

  // -------------------------------------------------------------------------
  // Tools

  runChatTool(a: { name: string; input: unknown; trustLevel: TrustLevel }): Promise<string> {
    return this.tools.run(a);
  }

  /**
   * Runs an approved tool: `call`, the name and input its card showed, whatever the
   * stored item holds by now. The server's pending state is checked first and the
   * stored item marked running before anything runs, so a card left from an
   * abandoned exchange runs nothing, and an item runs at most once.
   */
  async approvePendingTool(toolUseId: string, call: ShownCall): Promise<void> {
    const storage = this.storage;
    if (!this.sessionId || storage === null) return;
    const tool = findTool(this.session, toolUseId);
    if (this.approvingToolId === toolUseId || (tool && tool.status !== "pending")) return;
    this.approvingToolId = toolUseId;
    this.sending = true;
    // The exchange starts now, so Stop during the run ends it too.
    const { ex, previous, end } = this.beginExchange();
    const signal = ex.controller.signal;
    this.update(() => {
      this.approvingToolId = toolUseId;
      this.isStreaming = true;
      this.streamingStatusLabel = null;
      this.error = null;
    });
    let release = () => {};
    try {
      await previous;
      release = await this.holdSession(storage);
      if (!tool) throw new Error(PENDING_TOOL_NOT_FOUND);
      await client.storedPendingState(storage, this.sessionId, "approval", client.NO_APPROVAL_STATE);
      const run = await this.tools.runApproved(storage, toolUseId, call, signal, () =>
        this.showToolStatus(toolUseId, "running"),
      );
      if (run.stopped) {
        // Nothing more goes to the server.
        this.showToolStatus(toolUseId, "stopped", run.output);
        return;
      }
      // The run ended: its log is shown, and stays whatever becomes of the answer.
      this.showLog(run.log);
      const { log } = run;
      await client.approveTool(
        storage,
        this.sessionId,
        toolUseId,
        log.result,
        log.command ?? "",
        log.activitySummary ?? null,
        this.eventsOf(ex),
        signal,
        this.onSilence,
      );
      await this.endedWithoutFinalEvent(ex);
    } catch (e) {
      await this.exchangeFailed(e, ex);
    } finally {
      release();
      end();
      // A newer exchange owns the view's state by now.
      if (ex === this.current) {
        this.sending = false;
        this.update(() => {
          this.approvingToolId = null;
          this.isStreaming = false;
          this.streamingStatusLabel = null;
        });
      }
    }
  }

  private showToolStatus(toolUseId: string, status: string, output?: string) {
    this.update(() => {
      if (!this.session) return;
      const now = sessions.nowText();
      const changed = { status, updatedAt: now, ...(output !== undefined ? { output } : {}) };
      this.session = {
        ...this.session,
        messages: this.session.messages.map((i) =>
          i.type === "tool" && (i.toolUseId ?? i.tool_use_id) === toolUseId ? { ...i, ...changed } : i,
        ),
      };
    });
  }

  /**
   * Stop: the answer's text so far is kept at once, shown and stored marked as stopped,
   * before anything sent after it; the exchange is aborted and posts nothing more.
   */
  stop(): void {
    const ex = this.current;
    ex.stopped = true;
    const text = this.takeStreamedText(true);
    ex.controller.abort();
    this.tools.stop();
    if (text.trim() === "") return;
    this.update(() => {
      if (this.session) this.session = { ...this.session, messages: [...this.session.messages, stoppedMessage(text)] };
    });
    const storage = this.storage;
    if (storage === null) return;
    ex.stopStored = sessions
      .appendSessionMessage(storage, this.sessionId, "assistant", text, { stopped: true })
      .catch((e) => this.set("error", errorText(e)));
    const before = this.previousEnd;
    this.previousEnd = Promise.all([before, ex.stopStored]).then(() => {});
  }

  /** Ends streaming and hands over the text received but not stored yet. */
  private takeStreamedText(clearApproving: boolean): string {
    this.painter.flush();
    const text = this.unstored;
    this.unstored = "";
    this.sending = false;
    this.update(() => {
      this.streamingContent = "";
      this.streamingStatusLabel = null;
      this.isStreaming = false;
      if (clearApproving) this.approvingToolId = null;
    });
    return text;
  }

  async installFromToolCard(
    modelId: string,
    category: string,
    quant: { quantId?: string | null; downloadUrl: string; fileName: string },
  ): Promise<void> {
    this.update(() => {
      this.error = null;
      this.installingModelId = modelId;
    });
    const token = installProgressStore.startInstall(modelId, modelId);
    try {
      await commands.modelsDownload({
        modelId,
        downloadUrl: quant.downloadUrl,
        fileName: quant.fileName,
        category,
        quantId: quant.quantId ?? null,
      });
      const status = await commands.modelsCheckToolStatus(modelId);
      this.update(() => {
        const next = { ...this.toolStatusMap };
        for (const [id, entry] of Object.entries(next)) {
          if (entry.modelId === modelId) next[id] = { modelId, toolStatus: status };
        }
        this.toolStatusMap = next;
      });
      void modelsStore.load();
    } catch (e) {
      const text = errorText(e);
      const dep = runtimeDepFromError(text);
      if (dep !== null) this.set("runtimeDep", dep);
      else this.set("error", text);
    } finally {
      installProgressStore.finishInstall(modelId, token);
      this.set("installingModelId", null);
    }
  }

  /** Sends the continuation once no send is running (retried every 80 ms, at most 100 times). */
  continueAfterCatalogTools = (): void => {
    continueWhenIdle({ isSending: () => this.sending, send: (text) => this.sendMessage(text) });
  };

  closeRuntimeDep(): void {
    this.set("runtimeDep", null);
  }

  dispose(): void {
    this.painter.cancel();
    if (this.followTimer !== null) clearTimeout(this.followTimer);
    this.followTimer = null;
    if (this.changeTimer !== null) clearTimeout(this.changeTimer);
    this.changeTimer = null;
  }
}

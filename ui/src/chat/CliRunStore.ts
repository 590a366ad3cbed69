// The chat tool run whose output is live in this window, if any. One run at a time:
// the latest started; output events of other or ended runs are ignored.
import { action, actionBound, computed, makeObservable, observable, observableRef } from "mobx";
import type { UnlistenFn } from "@/platform/bridge";
import { onToolCliOutput } from "@/platform/events";

export interface LiveToolLog {
  name: string;
  /** The display line of the call. */
  command?: string;
  /** Output received so far, both streams in arrival order (at most the last `LIVE_OUTPUT_LIMIT` characters). */
  result: string;
  /** Set once earlier output was dropped to stay within the limit. */
  truncated?: boolean;
}

/** How much of a run's output is kept: a program that prints forever must not exhaust the page. */
export const LIVE_OUTPUT_LIMIT = 1_048_576;
// Stored text may grow this far past the limit before it is cut back, so that a
// stream of small chunks does not copy a mebibyte on every one.
const TRIM_SLACK = 262_144;

/** Keeps the last `limit` characters, not starting in the middle of a surrogate pair. */
function keepTail(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let start = text.length - limit;
  const code = text.charCodeAt(start);
  if (code >= 0xdc00 && code <= 0xdfff) start += 1;
  return text.slice(start);
}

/**
 * Output of the live run. Chunks are collected as they come and joined only when
 * `result` is read, so a burst of events costs one join per render, not a copy per chunk.
 */
class LiveRunLog implements LiveToolLog {
  private chunks: string[] = [];
  private size = 0;
  private dropped = false;
  // Bumped when the chunks changed, at most once per frame: output that arrives
  // in many small events repaints once per frame, not once per event.
  private version = 0;
  private bumpPending = false;

  constructor(
    readonly name: string,
    readonly command: string,
  ) {
    makeObservable<this, "version" | "bump">(this, {
      version: observable,
      result: computed,
      truncated: computed,
      append: action,
      bump: action,
    });
  }

  get result(): string {
    void this.version;
    if (this.chunks.length > 1) this.chunks = [this.chunks.join("")];
    return keepTail(this.chunks[0] ?? "", LIVE_OUTPUT_LIMIT);
  }

  get truncated(): boolean {
    void this.version;
    return this.dropped || this.size > LIVE_OUTPUT_LIMIT;
  }

  append(chunk: string) {
    if (chunk === "") return;
    this.chunks.push(chunk);
    this.size += chunk.length;
    if (this.size > LIVE_OUTPUT_LIMIT + TRIM_SLACK) {
      const kept = keepTail(this.chunks.join(""), LIVE_OUTPUT_LIMIT);
      this.chunks = [kept];
      this.size = kept.length;
      this.dropped = true;
    }
    if (this.bumpPending) return;
    this.bumpPending = true;
    const bump = () => this.bump();
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(bump);
    else setTimeout(bump, 16);
  }

  private bump() {
    this.bumpPending = false;
    this.version += 1;
  }
}

export class CliRunStore {
  /** Chat session of the current run (trimmed), or null. */
  activeSessionId: string | null = null;
  activeRunId: string | null = null;
  liveToolLog: LiveToolLog | null = null;

  private live: LiveRunLog | null = null;
  private unlisten: UnlistenFn | null = null;
  private listenReady: Promise<void> | null = null;

  constructor() {
    makeObservable<this, "live" | "activate" | "applyOutput">(this, {
      activeSessionId: observable,
      activeRunId: observable,
      liveToolLog: observableRef,
      live: false,
      activate: action,
      applyOutput: actionBound,
    });
  }

  /** Subscribes to the output events once; every caller gets the same promise until `dispose`. */
  ensureSubscribed(): Promise<void> {
    if (this.listenReady) return this.listenReady;
    const ready: Promise<void> = onToolCliOutput(this.applyOutput).then(
      (unlisten) => {
        // Disposed (or re-subscribed) while the subscription was being set up.
        if (this.listenReady !== ready) unlisten();
        else this.unlisten = unlisten;
      },
      (err: unknown) => {
        // A failed subscription is tried again by the next caller.
        if (this.listenReady === ready) this.listenReady = null;
        throw err;
      },
    );
    this.listenReady = ready;
    return ready;
  }

  /**
   * Makes `runId` the live run, replacing any other. Its card is still shown when the
   * subscription failed, without streamed output.
   */
  async startRun(
    sessionId: string | null | undefined,
    runId: string,
    name: string,
    displayLine: string,
  ): Promise<void> {
    await this.ensureSubscribed().catch(() => {});
    const session = (sessionId ?? "").trim();
    this.activate(session === "" ? null : session, runId, new LiveRunLog(name, displayLine));
  }

  private activate(sessionId: string | null, runId: string | null, live: LiveRunLog | null) {
    this.activeSessionId = sessionId;
    this.activeRunId = runId;
    this.live = live;
    this.liveToolLog = live;
  }

  /** Ends the live run when `runId` is the active one. */
  endRun(runId: string) {
    if (runId !== this.activeRunId) return;
    this.activate(null, null, null);
  }

  /** Ends the subscription; the next `ensureSubscribed` subscribes anew. */
  dispose() {
    const unlisten = this.unlisten;
    this.unlisten = null;
    this.listenReady = null;
    unlisten?.();
  }

  private applyOutput(payload: unknown) {
    if (typeof payload !== "object" || payload === null) return;
    const { runId, chunk } = payload as { runId?: unknown; chunk?: unknown };
    if (typeof runId !== "string" || runId === "" || runId !== this.activeRunId) return;
    this.live?.append(typeof chunk === "string" ? chunk : "");
  }
}

export const cliRunStore = new CliRunStore();

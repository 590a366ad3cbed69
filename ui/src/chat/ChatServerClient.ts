// The interface's only path to the chat server: the streamed exchanges and the stored state
// they resume from.
import { configuredChatServerUrl } from "@/platform/bridge";
import * as commands from "@/platform/commands";
import type { PendingChatState } from "@/platform/types";
import { checkedStoragePath, setToolStatus, type ChatItem, type ChatSession } from "./ChatSessionStore";

export type { ChatItem, ChatSession };

// ---------------------------------------------------------------------------
// Records

/** One event of a streamed answer; other types and fields are ignored. */
export type ChatStreamEvent =
  | { type: "start" }
  | { type: "toolPreparing"; name?: string; explanationTitle?: string }
  | { type: "text"; data?: string }
  | {
      type: "toolResult";
      name?: string;
      toolUseId?: string;
      command?: string;
      result?: string;
      activitySummary?: string;
    }
  | { type: "pendingState"; state?: PendingChatState | null }
  | { type: "pendingApproval"; toolUseId?: string; name?: string; input?: unknown; explanationTitle?: string }
  | { type: "done" }
  | { type: "error" }
  | { type: string; [key: string]: unknown };

export type { PendingChatState };

export type ChatEventHandler = (event: ChatStreamEvent) => unknown;

/** Told `true` once the server has sent nothing for `SILENCE_MS`, `false` when it sends again. */
export type SilenceHandler = (silent: boolean) => void;

export interface ToolResultForServer {
  toolUseId: string;
  content: string;
}

export const NO_RESPONSE_BODY = "No response body";
export const NO_CHAT_SERVER = "No chat server is configured. Set CORVANE_LLM_SERVER_URL to its address.";
export const NO_APPROVAL_STATE = "No approval pending state in app storage. Send a message to the assistant first.";
/** How long the server may send nothing before the person is told (ms). */
export const SILENCE_MS = 30_000;

/** What a connection that could not be made says, for the server's host. */
export function unreachableText(host: string): string {
  return `The chat server at ${host} could not be reached.`;
}

/** The request never reached the chat server: a connection to it could not be made. */
export class ServerUnreachable extends Error {}

const NO_LOCAL_TOOLS_STATE =
  "Expected local auto-tools pending state (e.g. models_checker or skill_read) in app storage.";

// ---------------------------------------------------------------------------
// Settings

/** The chat server's base address without trailing "/", or null when none is set. */
export function chatServerBaseUrl(): string | null {
  const url = configuredChatServerUrl();
  if (url === null) return null;
  const trimmed = url.trim().replace(/\/+$/, "");
  return trimmed === "" ? null : trimmed;
}

const compareText = (a: string, b: string) => a.localeCompare(b);

// ---------------------------------------------------------------------------
// Event streams

const DATA_PREFIX = "data: ";

// Events that arrived together are handled without waiting for the network;
// the page still gets to draw between them once a handful of milliseconds passed.
const YIELD_AFTER_MS = 8;
let lastYield = 0;

function yieldToPage(): Promise<void> | null {
  const now = performance.now();
  if (now - lastYield < YIELD_AFTER_MS) return null;
  return new Promise((resolve) =>
    setTimeout(() => {
      lastYield = performance.now();
      resolve();
    }, 0),
  );
}

/** Tells `onSilence` when the server has sent nothing for `SILENCE_MS` while it was waited for. */
export class SilenceWatch {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private silent = false;

  constructor(private readonly onSilence?: SilenceHandler) {}

  /** Something from the server is waited for from now on. */
  waiting(): void {
    if (!this.onSilence || this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.silent = true;
      this.onSilence?.(true);
    }, SILENCE_MS);
  }

  /** The server sent something. */
  heard(): void {
    this.end();
    if (!this.silent) return;
    this.silent = false;
    this.onSilence?.(false);
  }

  /** Nothing is waited for any more. */
  end(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// What one stream's reading knows: whether an "error" event ended the answer.
interface StreamReading {
  onEvent: ChatEventHandler;
  ended: boolean;
}

// Hands one line to `onEvent`; answers a promise only when something is left to wait for (the
// page's turn to draw, or a handler still working), so events handled at once cost no waiting.
function handleLine(line: string, reading: StreamReading): Promise<void> | undefined {
  if (reading.ended) return undefined;
  const pause = yieldToPage();
  if (pause) return pause.then(() => handleLine(line, reading));
  if (!line.startsWith(DATA_PREFIX)) return undefined;
  let event: unknown;
  try {
    event = JSON.parse(line.slice(DATA_PREFIX.length));
  } catch {
    return undefined;
  }
  const { onEvent } = reading;
  // An error ends the answer: whatever the server sends after it is not part of one.
  if ((event as { type?: unknown } | null)?.type === "error") reading.ended = true;
  let handled: unknown;
  try {
    handled = onEvent(event as ChatStreamEvent);
  } catch {
    // A failing handler drops its event; the stream goes on.
    return undefined;
  }
  if (!(handled instanceof Promise)) return undefined;
  return handled.then(
    () => undefined,
    () => undefined,
  );
}

/**
 * Reads an event-stream body line by line and hands each "data: " event to
 * `onEvent`, one at a time: no line is looked at and no chunk read while a
 * handler is still working. Reading ends after an "error" event. Answers how
 * many bytes the body had.
 */
export async function readEventStream(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  onEvent: ChatEventHandler,
  watch: SilenceWatch = new SilenceWatch(),
): Promise<number> {
  const reading: StreamReading = { onEvent, ended: false };
  const decoder = new TextDecoder("utf-8");
  let bytes = 0;
  // The unfinished last line, in pieces: joined only once its end has come, so
  // one long line over many chunks costs no more than its length.
  const tail: string[] = [];
  for (;;) {
    if (reading.ended) {
      await reader.cancel().catch(() => {});
      return bytes;
    }
    watch.waiting();
    const { done, value } = await reader.read().finally(() => watch.end());
    if (done) break;
    watch.heard();
    bytes += value.byteLength;
    const text = decoder.decode(value, { stream: true });
    let nl = text.indexOf("\n");
    if (nl === -1) {
      if (text !== "") tail.push(text);
      continue;
    }
    tail.push(text.slice(0, nl));
    const first = tail.join("");
    tail.length = 0;
    let waiting = handleLine(first, reading);
    if (waiting) await waiting;
    let start = nl + 1;
    for (nl = text.indexOf("\n", start); nl !== -1; nl = text.indexOf("\n", start)) {
      waiting = handleLine(text.slice(start, nl), reading);
      if (waiting) await waiting;
      start = nl + 1;
    }
    if (start < text.length) tail.push(text.slice(start));
  }
  tail.push(decoder.decode());
  const waiting = handleLine(tail.join(""), reading);
  if (waiting) await waiting;
  return bytes;
}

// A non-blank string, else null.
function textOrNull(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

// What a refused request says: the body's `error` (a text, or an object with a `message`), else
// its status ("502 Bad Gateway").
async function errorTextOf(response: Response): Promise<string> {
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    // Not JSON: the status tells what there is.
  }
  const error = typeof body === "object" && body !== null ? (body as { error?: unknown }).error : undefined;
  const nested = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  const status = `${response.status} ${response.statusText}`.trim();
  return textOrNull(error) ?? textOrNull(nested) ?? status;
}

async function post(
  path: string,
  body: unknown,
  onEvent: ChatEventHandler,
  signal?: AbortSignal,
  onSilence?: SilenceHandler,
  onPosted?: () => void,
): Promise<void> {
  const base = chatServerBaseUrl();
  if (base === null) throw new Error(NO_CHAT_SERVER);
  // Stopped before it went out: nothing is sent.
  if (signal?.aborted) throw new DOMException("The request was stopped before it was sent.", "AbortError");
  const watch = new SilenceWatch(onSilence);
  let response: Response;
  watch.waiting();
  try {
    const answer = fetch(base + path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal,
      credentials: "omit",
    });
    onPosted?.();
    response = await answer;
  } catch (e) {
    // The engine's own words ("Load failed") name neither the server nor what went wrong.
    if ((e as { name?: string } | null)?.name === "AbortError") throw e;
    throw new ServerUnreachable(unreachableText(hostOf(base)), { cause: e });
  } finally {
    watch.end();
  }
  watch.heard();
  if (!response.ok) throw new Error(await errorTextOf(response));
  // A 204 (and an empty 200) still hands over a body object: an answer
  // without a single byte is no answer.
  if (!response.body || response.status === 204) throw new Error(NO_RESPONSE_BODY);
  const bytes = await readEventStream(response.body.getReader(), onEvent, watch);
  if (bytes === 0) throw new Error(NO_RESPONSE_BODY);
}

function hostOf(base: string): string {
  try {
    return new URL(base).host || base;
  } catch {
    return base;
  }
}

// ---------------------------------------------------------------------------
// The three exchanges

/** Ids of the catalog models usable in chat, sorted; never fails (failures give fewer ids). */
export async function collectInstalledCatalogModelIds(): Promise<string[]> {
  try {
    const ids = await commands.modelsChatAvailableCatalogIds();
    return [...ids].sort(compareText);
  } catch {
    const [installed, tools] = await Promise.all([
      commands.modelsListInstalled().catch(() => []),
      commands.modelsDetectTools().catch(() => []),
    ]);
    const ids = new Set<string>();
    const add = (v: unknown) => {
      const id = typeof v === "string" ? v.trim() : "";
      if (id !== "") ids.add(id);
    };
    for (const r of Array.isArray(installed) ? installed : []) add((r as { modelId?: unknown })?.modelId);
    for (const t of Array.isArray(tools) ? tools : []) {
      if ((t as { available?: unknown })?.available === true) add((t as { modelId?: unknown }).modelId);
    }
    return [...ids].sort(compareText);
  }
}

/** True when the session holds the result of a catalog check. */
export function hasCatalogPreflight(session: { messages?: ChatItem[] } | null | undefined): boolean {
  return (session?.messages ?? []).some((i) => i.type === "toolLog" && i.name === "models_checker");
}

export async function streamChat(
  storagePath: string | null | undefined,
  sessionId: string,
  content: string,
  session: ChatSession,
  onEvent: ChatEventHandler,
  signal?: AbortSignal,
  onSilence?: SilenceHandler,
  onPosted?: () => void,
): Promise<void> {
  const root = checkedStoragePath(storagePath);
  if (chatServerBaseUrl() === null) throw new Error(NO_CHAT_SERVER);
  // A new message abandons whatever the server was waiting for.
  await commands.chatPendingDelete({ storagePath: root, sessionId });
  const installedCatalogModelIds = await collectInstalledCatalogModelIds();
  const body = {
    id: sessionId,
    content,
    session: {
      id: session.id,
      model: session.model ?? null,
      messages: session.messages.filter((i) => i.type === "message").map((i) => ({ role: i.role, content: i.content })),
      installedCatalogModelIds,
      sessionCatalogPreflightCompleted: hasCatalogPreflight(session),
    },
  };
  await post("/chat/stream", body, onEvent, signal, onSilence, onPosted);
}

/** The checked storage path and the server's stored state, refused unless it is of `kind`. */
export async function storedPendingState(
  storagePath: string | null | undefined,
  sessionId: string,
  kind: string,
  refusal: string,
): Promise<{ root: string; pendingState: PendingChatState }> {
  const root = checkedStoragePath(storagePath);
  if (chatServerBaseUrl() === null) throw new Error(NO_CHAT_SERVER);
  const pendingState = await commands.chatPendingLoad({ storagePath: root, sessionId });
  if (pendingState?.kind !== kind) throw new Error(refusal);
  return { root, pendingState };
}

export async function approveTool(
  storagePath: string | null | undefined,
  sessionId: string,
  toolUseId: string,
  toolResult: string,
  commandDisplay: string,
  activitySummary: string | null | undefined,
  onEvent: ChatEventHandler,
  signal?: AbortSignal,
  onSilence?: SilenceHandler,
): Promise<void> {
  const { root, pendingState } = await storedPendingState(storagePath, sessionId, "approval", NO_APPROVAL_STATE);
  await setToolStatus(root, sessionId, toolUseId, "running");
  const installedCatalogModelIds = await collectInstalledCatalogModelIds();
  const summary = typeof activitySummary === "string" ? activitySummary.trim() : "";
  const body = {
    sessionId,
    toolUseId,
    toolResult,
    commandDisplay,
    ...(summary !== "" ? { activitySummary: summary } : {}),
    pendingState,
    installedCatalogModelIds,
  };
  await post("/chat/approve-tool", body, onEvent, signal, onSilence);
}

export async function resumeLocalTools(
  storagePath: string | null | undefined,
  sessionId: string,
  results: ToolResultForServer[],
  onEvent: ChatEventHandler,
  signal?: AbortSignal,
  onSilence?: SilenceHandler,
): Promise<void> {
  const { pendingState } = await storedPendingState(storagePath, sessionId, "local_auto_tools", NO_LOCAL_TOOLS_STATE);
  const installedCatalogModelIds = await collectInstalledCatalogModelIds();
  const body = {
    sessionId,
    toolResults: results.map((r) => ({ toolUseId: r.toolUseId, content: r.content })),
    pendingState,
    installedCatalogModelIds,
  };
  await post("/chat/resume-local-tools", body, onEvent, signal, onSilence);
}

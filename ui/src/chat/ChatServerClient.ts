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

export interface ToolResultForServer {
  toolUseId: string;
  content: string;
}

export const NO_RESPONSE_BODY = "No response body";
export const NO_CHAT_SERVER = "No chat server is configured. Set CORVANE_LLM_SERVER_URL to its address.";
export const NO_APPROVAL_STATE = "No approval pending state in app storage. Send a message to the assistant first.";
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

// Hands one line to `onEvent`; answers a promise only when something is left to wait for (the
// page's turn to draw, or a handler still working), so events handled at once cost no waiting.
function handleLine(line: string, onEvent: ChatEventHandler): Promise<void> | undefined {
  const pause = yieldToPage();
  if (pause) return pause.then(() => handleLine(line, onEvent));
  if (!line.startsWith(DATA_PREFIX)) return undefined;
  let event: unknown;
  try {
    event = JSON.parse(line.slice(DATA_PREFIX.length));
  } catch {
    return undefined;
  }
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
 * handler is still working. Answers how many bytes the body had.
 */
export async function readEventStream(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  onEvent: ChatEventHandler,
): Promise<number> {
  const decoder = new TextDecoder("utf-8");
  let bytes = 0;
  // The unfinished last line, in pieces: joined only once its end has come, so
  // one long line over many chunks costs no more than its length.
  const tail: string[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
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
    let waiting = handleLine(first, onEvent);
    if (waiting) await waiting;
    let start = nl + 1;
    for (nl = text.indexOf("\n", start); nl !== -1; nl = text.indexOf("\n", start)) {
      waiting = handleLine(text.slice(start, nl), onEvent);
      if (waiting) await waiting;
      start = nl + 1;
    }
    if (start < text.length) tail.push(text.slice(start));
  }
  tail.push(decoder.decode());
  const waiting = handleLine(tail.join(""), onEvent);
  if (waiting) await waiting;
  return bytes;
}

async function errorTextOf(response: Response): Promise<string> {
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    return response.statusText;
  }
  const error = typeof body === "object" && body !== null ? (body as { error?: unknown }).error : undefined;
  return error === undefined || error === null ? String(response.status) : String(error);
}

async function post(path: string, body: unknown, onEvent: ChatEventHandler, signal?: AbortSignal): Promise<void> {
  const base = chatServerBaseUrl();
  if (base === null) throw new Error(NO_CHAT_SERVER);
  const response = await fetch(base + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
    signal,
    credentials: "omit",
  });
  if (!response.ok) throw new Error(await errorTextOf(response));
  // A 204 (and an empty 200) still hands over a body object: an answer
  // without a single byte is no answer.
  if (!response.body || response.status === 204) throw new Error(NO_RESPONSE_BODY);
  const bytes = await readEventStream(response.body.getReader(), onEvent);
  if (bytes === 0) throw new Error(NO_RESPONSE_BODY);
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
  await post("/chat/stream", body, onEvent, signal);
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
  await post("/chat/approve-tool", body, onEvent, signal);
}

export async function resumeLocalTools(
  storagePath: string | null | undefined,
  sessionId: string,
  results: ToolResultForServer[],
  onEvent: ChatEventHandler,
  signal?: AbortSignal,
): Promise<void> {
  const { pendingState } = await storedPendingState(storagePath, sessionId, "local_auto_tools", NO_LOCAL_TOOLS_STATE);
  const installedCatalogModelIds = await collectInstalledCatalogModelIds();
  const body = {
    sessionId,
    toolResults: results.map((r) => ({ toolUseId: r.toolUseId, content: r.content })),
    pendingState,
    installedCatalogModelIds,
  };
  await post("/chat/resume-local-tools", body, onEvent, signal);
}

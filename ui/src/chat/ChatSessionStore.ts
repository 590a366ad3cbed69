// The interface's layer over the core's chat-session and pending-state commands: the
// sessions of a storage root, their timelines and the state a paused answer waits in.
import { windowLabel } from "@/platform/bridge";
import * as commands from "@/platform/commands";
import type { PendingChatState } from "@/platform/types";

/** A timeline item as the interface holds it: the core's snake_case keys or its own camelCase ones. */
export type ChatItem = { type: string; [key: string]: unknown };

export interface ChatSession {
  id: string;
  model: string | null;
  messages: ChatItem[];
  createdAt?: string;
  updatedAt?: string;
}

const STORAGE_REQUIRED = "storagePath (basis folder) is required for chat";
const TOOL_ID_REQUIRED = "session_store_set_tool_status: toolUseId is required";

/** The storage path trimmed; refuses a missing or blank one. */
export function checkedStoragePath(storagePath: string | null | undefined): string {
  const trimmed = typeof storagePath === "string" ? storagePath.trim() : "";
  if (trimmed === "") throw new Error(STORAGE_REQUIRED);
  return trimmed;
}

/** The current time as the interface writes it: ISO 8601, UTC, milliseconds, "Z". */
export function nowText(): string {
  return new Date().toISOString();
}

function blankToNull(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v.trim() : null;
}

/** Gives tool items a `toolUseId` and tool logs an `activitySummary` whatever key spelling they came with. */
export function normalizeSessionItems(items: ChatItem[]): ChatItem[] {
  return items.map((item) => {
    if (item.type !== "tool" && item.type !== "toolLog") return item;
    let out: ChatItem = item;
    const id = blankToNull(item.toolUseId) ?? blankToNull(item.tool_use_id);
    if (id !== null) out = { ...out, toolUseId: id };
    if (item.type === "toolLog" && item.activitySummary === undefined && "activity_summary" in item) {
      out = { ...out, activitySummary: item.activity_summary };
    }
    return out;
  });
}

export async function listSessions(storagePath: string | null | undefined) {
  return commands.sessionStoreList(checkedStoragePath(storagePath));
}

export async function createSession(
  storagePath: string | null | undefined,
  options: { model?: string | null } = {},
): Promise<{ id: string; model: string | null }> {
  const session = await commands.sessionStoreCreate({
    storagePath: checkedStoragePath(storagePath),
    model: options.model ?? null,
  });
  return { id: session.id, model: session.model ?? null };
}

let windowLoaded: Promise<void> | null = null;

/**
 * Once per page, before its first session is read: the tool runs an earlier page of this
 * window started end, as quitting ends them, and read as interrupted, not as running for
 * a page that is gone.
 */
function afterEarlierPagesEnded(): Promise<void> {
  windowLoaded ??= commands.chatWindowLoaded(windowLabel()).then(
    () => {},
    () => {},
  );
  return windowLoaded;
}

export async function getSession(
  storagePath: string | null | undefined,
  sessionId: string,
): Promise<ChatSession | null> {
  await afterEarlierPagesEnded();
  const session = await commands.sessionStoreGet({ storagePath: checkedStoragePath(storagePath), id: sessionId });
  if (session === null) return null;
  return { ...session, messages: normalizeSessionItems(session.messages as unknown as ChatItem[]) };
}

export async function updateSessionModel(
  storagePath: string | null | undefined,
  sessionId: string,
  model: string | null | undefined,
) {
  return commands.sessionStoreUpdate({
    storagePath: checkedStoragePath(storagePath),
    id: sessionId,
    model: model ?? null,
  });
}

export async function appendSessionMessage(
  storagePath: string | null | undefined,
  sessionId: string,
  role: string,
  content: string,
  options: { cutOff?: boolean; stopped?: boolean } = {},
): Promise<void> {
  return commands.sessionStoreAppendMessage({
    storagePath: checkedStoragePath(storagePath),
    id: sessionId,
    role,
    content,
    ...(options.cutOff ? { cutOff: true } : {}),
    ...(options.stopped ? { stopped: true } : {}),
  });
}

/** Claims the session for one exchange of `holder` (one chat view), or keeps it: false while another one's has it. */
export async function claimExchange(
  storagePath: string | null | undefined,
  sessionId: string,
  holder: string,
): Promise<boolean> {
  return commands.chatExchangeClaim({
    storagePath: checkedStoragePath(storagePath),
    id: sessionId,
    holder,
    window: windowLabel(),
  });
}

export async function releaseExchange(
  storagePath: string | null | undefined,
  sessionId: string,
  holder: string,
): Promise<void> {
  return commands.chatExchangeRelease({ storagePath: checkedStoragePath(storagePath), id: sessionId, holder });
}

/** Takes the user's message that never reached the server out of the session; answers whether it was there to take. */
export async function takeBackUserMessage(
  storagePath: string | null | undefined,
  sessionId: string,
  content: string,
): Promise<boolean> {
  return commands.sessionStoreTakeBackMessage({
    storagePath: checkedStoragePath(storagePath),
    id: sessionId,
    role: "user",
    content,
  });
}

export async function replaceToolWithLog(
  storagePath: string | null | undefined,
  sessionId: string,
  toolUseId: string,
  name: string,
  command: string | null | undefined,
  result: string,
  input?: unknown,
  activitySummary?: string | null,
): Promise<void> {
  const root = checkedStoragePath(storagePath);
  const summary = typeof activitySummary === "string" ? activitySummary.trim() : "";
  const entry = {
    toolUseId,
    name,
    command: command ?? null,
    result,
    createdAt: nowText(),
    ...(input !== undefined && input !== null ? { input } : {}),
    ...(summary !== "" ? { activitySummary: summary } : {}),
  };
  return commands.sessionStoreReplaceToolWithLog({ storagePath: root, id: sessionId, toolUseId, entry });
}

export async function appendPendingTool(
  storagePath: string | null | undefined,
  sessionId: string,
  toolUseId: string,
  name: string,
  command: string,
  explanation?: string | null,
  input?: unknown,
): Promise<void> {
  const root = checkedStoragePath(storagePath);
  const now = nowText();
  const tool = {
    toolUseId,
    name,
    command,
    explanation: explanation ?? null,
    input: input ?? {},
    status: "pending" as const,
    createdAt: now,
    updatedAt: now,
  };
  return commands.sessionStoreAppendTool({ storagePath: root, id: sessionId, tool });
}

/**
 * With `output`, what the run printed so far is kept with the entry. With `owned`, a
 * running entry is this window's page's: it reads as interrupted once that page is gone.
 */
export async function setToolStatus(
  storagePath: string | null | undefined,
  sessionId: string,
  toolUseId: unknown,
  status: "pending" | "running" | "stopped",
  output?: string,
  owned = false,
): Promise<void> {
  const root = checkedStoragePath(storagePath);
  const id = (toolUseId === null || toolUseId === undefined ? "" : String(toolUseId)).trim();
  if (id === "") throw new Error(TOOL_ID_REQUIRED);
  const window = owned && status === "running" ? windowLabel() : undefined;
  return commands.sessionStoreSetToolStatus({
    storagePath: root,
    id: sessionId,
    toolUseId: id,
    status,
    output,
    window,
  });
}

/**
 * Stores an automatic tool as running before it runs, so that a run cut short
 * by the program's end is still seen, as interrupted.
 */
export async function appendRunningAutomaticTool(
  storagePath: string | null | undefined,
  sessionId: string,
  toolUseId: string,
  name: string,
  command: string,
  input: unknown,
): Promise<void> {
  const root = checkedStoragePath(storagePath);
  const now = nowText();
  const tool = { toolUseId, name, command, explanation: null, input: input ?? {}, status: "running" as const };
  await commands.sessionStoreAppendTool({
    storagePath: root,
    id: sessionId,
    tool: { ...tool, createdAt: now, updatedAt: now },
    automatic: true,
  });
  // Marked running by this page, which then owns it.
  await setToolStatus(root, sessionId, toolUseId, "running", undefined, true);
}

/** Pending-state commands with the storage path checked like every other operation. */
export async function savePendingState(
  storagePath: string | null | undefined,
  sessionId: string,
  state: PendingChatState,
): Promise<void> {
  return commands.chatPendingSave({ storagePath: checkedStoragePath(storagePath), sessionId, state });
}

export async function deletePendingState(storagePath: string | null | undefined, sessionId: string): Promise<void> {
  return commands.chatPendingDelete({ storagePath: checkedStoragePath(storagePath), sessionId });
}

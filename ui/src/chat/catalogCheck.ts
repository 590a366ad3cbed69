// Catalog tool checks in a chat: merging the models_checker logs of a timeline,
// the per-session waiting mark, and when the chat continues after installs.
import { scopedStorageKey } from "@/window/storage/scope";
import type { ModelToolStatus } from "@/platform/types";
import type { ChatItem } from "./ChatSessionStore";

/** The quant an install from a chat card uses. */
export interface ToolInstallQuant {
  quantId: string;
  downloadUrl: string;
  fileName: string;
}

/** Installs a catalog tool from a chat card: model id, category, quant. */
export type InstallToolHandler = (modelId: string, category: string, quant: ToolInstallQuant) => unknown;

/** Entry of the chat view's tool-status map: the catalog model behind a pending command. */
export interface PendingToolStatus {
  modelId: string;
  toolStatus: ModelToolStatus;
}

export interface CatalogInstallAction {
  title?: unknown;
  quant_id?: unknown;
  download_url?: unknown;
  file_name?: unknown;
}

/** One object of a models_checker result; keys other than `model_id` are as the tool wrote them. */
export interface CatalogCheckItem {
  model_id: string;
  install_hint?: unknown;
  install_action?: unknown;
  domain?: unknown;
  category?: unknown;
  [key: string]: unknown;
}

export interface MergedCatalogCheck {
  /** Index of the first models_checker log: the merged card stands there. */
  anchorIndex: number;
  /** Indices of the later models_checker logs, which render nothing. */
  skipIndices: number[];
  /** One item per model id, a later log winning, sorted by model id. */
  mergedItems: CatalogCheckItem[];
  /** Some result was not a JSON array. */
  parseFailed: boolean;
  /** The result text of the first log. */
  firstRawResult: string;
}

export const MODELS_CHECKER = "models_checker";

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function nonEmptyText(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}

/** Parses a result text as a JSON array, or null when it is not one. */
function parseArray(text: string): unknown[] | null {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

export function mergeModelsCheckerLogs(items: readonly ChatItem[]): MergedCatalogCheck | null {
  let anchorIndex = -1;
  const skipIndices: number[] = [];
  const byId = new Map<string, CatalogCheckItem>();
  let parseFailed = false;
  let firstRawResult = "";
  items.forEach((item, index) => {
    if (item.type !== "toolLog" || item.name !== MODELS_CHECKER) return;
    const result = typeof item.result === "string" ? item.result : "";
    if (anchorIndex < 0) {
      anchorIndex = index;
      firstRawResult = result;
    } else {
      skipIndices.push(index);
    }
    const list = parseArray(result);
    if (list === null) {
      parseFailed = true;
      return;
    }
    for (const raw of list) {
      if (!isRecord(raw)) continue;
      const id = raw.model_id;
      if (typeof id !== "string" || id.trim() === "") continue;
      byId.set(id, { ...raw, model_id: id });
    }
  });
  if (anchorIndex < 0) return null;
  const mergedItems = [...byId.values()].sort((a, b) => a.model_id.localeCompare(b.model_id));
  return { anchorIndex, skipIndices, mergedItems, parseFailed, firstRawResult };
}

/** The install a check item offers, when its action carries everything an install needs. */
export function installActionOf(item: CatalogCheckItem): (ToolInstallQuant & { title: string }) | null {
  const action = item.install_action;
  if (!isRecord(action)) return null;
  const { quant_id: quantId, download_url: downloadUrl, file_name: fileName } = action;
  if (typeof quantId !== "string" || typeof downloadUrl !== "string" || typeof fileName !== "string") {
    return null;
  }
  return { title: nonEmptyText(action.title) ?? "Install", quantId, downloadUrl, fileName };
}

/** Category an install is filed under: domain, else category, else "utility". */
export function installCategoryOf(source: { domain?: unknown; category?: unknown } | null | undefined): string {
  return nonEmptyText(source?.domain) ?? nonEmptyText(source?.category) ?? "utility";
}

// ---------------------------------------------------------------------------
// Waiting mark and continuation

export const CATALOG_CONTINUE_MESSAGE =
  "The recommended catalog tools are now installed or detected on my system. Please continue with the task.";

/** Session-storage key recording that a session showed missing catalog tools. */
export function catalogWaitingKey(sessionId: string): string {
  return scopedStorageKey(`corvane.chat.catalogWaiting:${sessionId.trim()}`);
}

/** The ids in code-unit order joined by NUL: the mark's value and the id-list identity. */
export function catalogWaitingValue(ids: readonly string[]): string {
  return [...ids].sort().join("\0");
}

/** What one card remembers between runs of the continuation. */
export interface ContinuationMemory {
  /** The id list (as `catalogWaitingValue`) of the last run, or null before the first. */
  lastIds: string | null;
  missingSeen: boolean;
  continued: boolean;
}

export const initialContinuationMemory: ContinuationMemory = { lastIds: null, missingSeen: false, continued: false };

export interface ContinuationInputs {
  hasCallback: boolean;
  ids: readonly string[];
  /** Every item is installed or detected. */
  allAvailable: boolean;
  modelsLoading: boolean;
  isStreaming: boolean;
  /** Some item is being installed. */
  installing: boolean;
  /** The session's stored waiting mark, or null. */
  storedMark: string | null;
}

export type ContinuationAction = "none" | "writeMark" | "continue";

export function continuationStep(
  memory: ContinuationMemory,
  inputs: ContinuationInputs,
): { memory: ContinuationMemory; action: ContinuationAction } {
  if (!inputs.hasCallback || inputs.ids.length === 0) return { memory, action: "none" };
  const ids = catalogWaitingValue(inputs.ids);
  let next = memory.lastIds === ids ? memory : { lastIds: ids, missingSeen: false, continued: false };
  if (inputs.modelsLoading) return { memory: next, action: "none" };
  if (!inputs.allAvailable) {
    if (!next.missingSeen) next = { ...next, missingSeen: true };
    return { memory: next, action: "writeMark" };
  }
  if (inputs.isStreaming || inputs.installing || next.continued) return { memory: next, action: "none" };
  if (next.missingSeen || inputs.storedMark === ids) {
    return { memory: { ...next, continued: true }, action: "continue" };
  }
  return { memory: next, action: "none" };
}

export interface ContinueWhenIdleOptions {
  /** The view's sending flag. */
  isSending: () => boolean;
  send: (text: string) => unknown;
  delayMs?: number;
  maxRetries?: number;
}

/**
 * Sends the continuation message once no send is running, checking again every
 * `delayMs`; after `maxRetries` retries it gives up without a word. Returns a
 * function that cancels a pending retry.
 */
export function continueWhenIdle({
  isSending,
  send,
  delayMs = 80,
  maxRetries = 100,
}: ContinueWhenIdleOptions): () => void {
  let retries = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const attempt = () => {
    timer = null;
    if (!isSending()) {
      // The view's send reports its own failures.
      const sent = send(CATALOG_CONTINUE_MESSAGE);
      if (sent instanceof Promise) sent.catch(() => {});
      return;
    }
    if (retries >= maxRetries) return;
    retries += 1;
    timer = setTimeout(attempt, delayMs);
  };
  attempt();
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

// Installs running in this window, with their progress and last output lines, and the
// failures of those that ended badly, kept until the user has read them.
import { makeAutoObservable } from "mobx";
import * as commands from "@/platform/commands";
import { onModelDownloadLog, onModelDownloadProgress } from "@/platform/events";

export interface InstallingEntry {
  modelId: string;
  modelName?: string;
}

export interface InstallProgress extends InstallingEntry {
  percent: number;
  /** installing_via_brew, installing_via_brew_cask, installing_via_pip or "cancelling". */
  status?: string;
  /** Last output lines, oldest first. */
  logs: string[];
}

export interface InstallFailure extends InstallingEntry {
  text: string;
}

/** Identifies one `startInstall` call. */
export type InstallToken = number;

const MAX_LOG_LINES = 5;

function payloadId(payload: unknown): string | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const p = payload as Record<string, unknown>;
  const id = p.modelId ?? p.model_id;
  return typeof id === "string" ? id : undefined;
}

export class InstallProgressStore {
  /** Keyed by model id, in start order. */
  installations = new Map<string, InstallProgress>();
  /** Keyed by model id, in failure order; each stays until dismissed or the model is installed again. */
  failures = new Map<string, InstallFailure>();
  // The starts that share each entry. The core refuses a second install of an id
  // that is still installing; that refusal must not end tracking of the first one.
  private owners = new Map<string, Set<InstallToken>>();
  private nextToken: InstallToken = 1;
  private subscribed = false;

  constructor() {
    makeAutoObservable<this, "owners" | "nextToken" | "subscribed">(
      this,
      { owners: false, nextToken: false, subscribed: false },
      { autoBind: true },
    );
  }

  /**
   * Tracks an install of `modelId`. While one is already tracked, its progress is kept
   * and the new start joins it. The token is passed back to `finishInstall`.
   */
  startInstall(modelId: string, modelName?: string): InstallToken {
    this.ensureSubscribed();
    const token = this.nextToken++;
    this.failures.delete(modelId);
    const owners = this.owners.get(modelId);
    if (owners && this.installations.has(modelId)) {
      owners.add(token);
      return token;
    }
    const entry: InstallProgress = { modelId, percent: 0, logs: [] };
    if (modelName !== undefined) entry.modelName = modelName;
    this.installations.delete(modelId);
    this.installations.set(modelId, entry);
    this.owners.set(modelId, new Set([token]));
    return token;
  }

  /** Asks the core to stop the install; rejects with the command's failure. */
  async cancelInstall(modelId: string): Promise<void> {
    const entry = this.installations.get(modelId);
    if (entry) entry.status = "cancelling";
    await commands.modelsCancelDownload(modelId);
  }

  /**
   * Ends a start's share of the install; the entry goes once no start holds it.
   * Without a token the entry is removed whatever started it.
   */
  finishInstall(modelId: string, token?: InstallToken) {
    if (token !== undefined) {
      const owners = this.owners.get(modelId);
      if (!owners || !owners.delete(token) || owners.size > 0) return;
    }
    this.owners.delete(modelId);
    this.installations.delete(modelId);
  }

  /** Keeps why an install of `modelId` failed until `dismissFailure`. */
  failInstall(modelId: string, text: string, modelName?: string) {
    const failure: InstallFailure = { modelId, text };
    if (modelName !== undefined) failure.modelName = modelName;
    this.failures.delete(modelId);
    this.failures.set(modelId, failure);
  }

  dismissFailure(modelId: string) {
    this.failures.delete(modelId);
  }

  failureText(modelId: string): string | undefined {
    return this.failures.get(modelId)?.text;
  }

  get failed(): InstallFailure[] {
    return [...this.failures.values()];
  }

  getInstallProgress(modelId: string): InstallProgress | undefined {
    return this.installations.get(modelId);
  }

  isInstalling(modelId: string): boolean {
    return this.installations.has(modelId);
  }

  get installing(): InstallProgress[] {
    return [...this.installations.values()];
  }

  get installingCount(): number {
    return this.installations.size;
  }

  /** Subscribes to the download events once, for the life of the window. */
  ensureSubscribed() {
    if (this.subscribed) return;
    this.subscribed = true;
    onModelDownloadProgress(this.applyProgress).catch(() => {});
    onModelDownloadLog(this.applyLog).catch(() => {});
  }

  applyProgress(payload: unknown) {
    const id = payloadId(payload);
    const entry = id === undefined ? undefined : this.installations.get(id);
    if (!entry) return;
    const p = payload as Record<string, unknown>;
    entry.percent = typeof p.percent === "number" && Number.isFinite(p.percent) ? p.percent : 0;
    entry.status = typeof p.status === "string" && p.status !== "" ? p.status : undefined;
  }

  applyLog(payload: unknown) {
    const id = payloadId(payload);
    const entry = id === undefined ? undefined : this.installations.get(id);
    if (!entry) return;
    const line = (payload as Record<string, unknown>).line;
    if (typeof line !== "string" || line === "") return;
    entry.logs = [...entry.logs, line].slice(-MAX_LOG_LINES);
  }
}

export const installProgressStore = new InstallProgressStore();

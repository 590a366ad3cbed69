// Catalog, installs and tool statuses for the whole window (chat, file browser, models).
import { makeAutoObservable, observableRef, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import {
  normalizeCatalogEntry,
  normalizeInstalledModel,
  normalizeToolStatus,
  readRecords,
  type CatalogEntry,
  type CatalogQuant,
  type InstalledModel,
  type ToolStatusEntry,
} from "./catalog";

// The records are read by the models screens' readers; the store's types name only what its
// users need of them, so that a part of a record stands for the whole in tests.

/** A catalog record as the window-wide store holds it. */
export type StoreCatalogEntry = Pick<CatalogEntry, "modelId"> &
  Partial<Omit<CatalogEntry, "modelId" | "quants">> & { quants: Partial<CatalogQuant>[] };

export type StoreInstalledEntry = Pick<InstalledModel, "modelId">;

export type StoreToolStatus = Pick<ToolStatusEntry, "modelId" | "available">;

export type RunnableModel = Pick<CatalogEntry, "modelId"> &
  Partial<Pick<CatalogEntry, "modelName" | "subTitle" | "supportFileFormats">>;

function setIf<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined) {
  if (value !== undefined) target[key] = value;
}

/** Lower-cased extensions (from the last ".") of the paths that have one. */
export function fileExtensions(paths: string[]): Set<string> {
  const exts = new Set<string>();
  for (const p of paths) {
    const dot = p.lastIndexOf(".");
    if (dot >= 0) exts.add(p.slice(dot).toLowerCase());
  }
  return exts;
}

export class ModelsStore {
  catalog: StoreCatalogEntry[] = [];
  installed: StoreInstalledEntry[] = [];
  toolStatuses: StoreToolStatus[] = [];
  loading = false;
  error: string | null = null;
  // Only the latest load may write its answers.
  private loadSeq = 0;

  constructor() {
    // The lists are replaced whole, never changed in place: watching each record
    // would only cost time with long catalogs.
    makeAutoObservable<this, "loadSeq">(
      this,
      { loadSeq: false, catalog: observableRef, installed: observableRef, toolStatuses: observableRef },
      { autoBind: true },
    );
  }

  async load(): Promise<void> {
    const seq = ++this.loadSeq;
    this.loading = true;
    this.error = null;
    const [catalog, installed, tools] = await Promise.allSettled([
      commands.modelsFetchCatalog(),
      commands.modelsListInstalled(),
      commands.modelsDetectTools(),
    ]);
    if (seq !== this.loadSeq) return;
    runInAction(() => {
      this.loading = false;
      const failure =
        catalog.status === "rejected" ? catalog.reason : tools.status === "rejected" ? tools.reason : undefined;
      if (catalog.status === "rejected" || tools.status === "rejected") {
        this.catalog = [];
        this.installed = [];
        this.toolStatuses = [];
        this.error = errorText(failure);
        return;
      }
      this.catalog = readRecords(catalog.value, normalizeCatalogEntry);
      this.installed = installed.status === "fulfilled" ? readRecords(installed.value, normalizeInstalledModel) : [];
      this.toolStatuses = readRecords(tools.value, normalizeToolStatus);
    });
  }

  /** Installed models, then present tools, that the catalog knows; one item per model id. */
  get runnableModels(): RunnableModel[] {
    const byId = new Map(this.catalog.map((e) => [e.modelId, e] as const));
    const items = new Map<string, RunnableModel>();
    const add = (modelId: string) => {
      const entry = byId.get(modelId);
      if (!entry || items.has(modelId)) return;
      const item: RunnableModel = { modelId };
      setIf(item, "modelName", entry.modelName);
      setIf(item, "subTitle", entry.subTitle);
      setIf(item, "supportFileFormats", entry.supportFileFormats);
      items.set(modelId, item);
    };
    for (const m of this.installed) add(m.modelId);
    for (const s of this.toolStatuses) if (s.available) add(s.modelId);
    return [...items.values()].sort((a, b) => a.modelId.localeCompare(b.modelId));
  }

  isCatalogToolAvailable(modelId: string): boolean {
    if (modelId === "") return false;
    return (
      this.installed.some((m) => m.modelId === modelId) ||
      this.toolStatuses.some((s) => s.modelId === modelId && s.available)
    );
  }

  /** Runnable models that accept at least one of the files' extensions (or any file). */
  getModelsForFiles(paths?: string[]): RunnableModel[] {
    const runnable = this.runnableModels;
    if (!paths || paths.length === 0) return runnable;
    const exts = fileExtensions(paths);
    if (exts.size === 0) return runnable;
    return runnable.filter((m) => {
      const formats = m.supportFileFormats ?? [];
      return formats.length === 0 || formats.some((f) => exts.has(f));
    });
  }
}

export const modelsStore = new ModelsStore();

// Catalog, installs and tool statuses for the whole window (chat, file browser, models).
import { makeAutoObservable, observableRef, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import { asRecord, decimalOf, nonEmptyTextOf, textListOf, textOf } from "./catalog";

export interface StoreQuant {
  quantId?: string;
  label?: string;
  fileSizeGb?: number;
  format?: string;
  downloadUrl?: string;
}

export interface StoreCatalogEntry {
  modelId: string;
  modelName?: string;
  subTitle?: string;
  kind?: string;
  category?: string;
  license?: string;
  minRamGb?: number;
  recommendedRamGb?: number;
  supportFileFormats?: string[];
  quants: StoreQuant[];
}

export interface StoreInstalledEntry {
  modelId: string;
}

export interface StoreToolStatus {
  modelId: string;
  available: boolean;
}

export interface RunnableModel {
  modelId: string;
  modelName?: string;
  subTitle?: string;
  supportFileFormats?: string[];
}

type Rec = Record<string, unknown>;

function setIf<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined) {
  if (value !== undefined) target[key] = value;
}

function finiteOf(r: Rec, ...keys: string[]): number | undefined {
  for (const k of keys) {
    const v = r[k];
    if (typeof v === "number" && Number.isFinite(v)) return v;
  }
  return undefined;
}

function readQuant(raw: unknown): StoreQuant | null {
  const q = asRecord(raw);
  if (!q) return null;
  const quant: StoreQuant = {};
  setIf(quant, "quantId", textOf(q, "quant_id", "quantId"));
  setIf(quant, "label", textOf(q, "label"));
  const size = q.fileSizeGb ?? q.file_size_gb;
  setIf(quant, "fileSizeGb", decimalOf(size));
  setIf(quant, "format", textOf(q, "format"));
  setIf(quant, "downloadUrl", textOf(q, "downloadUrl", "download_url"));
  return quant;
}

export function readStoreCatalogEntry(raw: unknown): StoreCatalogEntry | null {
  const r = asRecord(raw);
  if (!r) return null;
  const modelId = nonEmptyTextOf(r, "modelId", "model_id");
  if (modelId === undefined) return null;
  const quants = Array.isArray(r.quants) ? r.quants.map(readQuant).filter((q): q is StoreQuant => q !== null) : [];
  const entry: StoreCatalogEntry = { modelId, quants };
  setIf(entry, "modelName", textOf(r, "modelName", "model_name"));
  setIf(entry, "subTitle", textOf(r, "subTitle", "sub_title"));
  setIf(entry, "kind", textOf(r, "type", "kind"));
  setIf(entry, "category", textOf(r, "category"));
  setIf(entry, "license", textOf(r, "license"));
  setIf(entry, "minRamGb", finiteOf(r, "minRamGb", "min_ram_gb"));
  setIf(entry, "recommendedRamGb", finiteOf(r, "recommendedRamGb", "recommended_ram_gb"));
  setIf(entry, "supportFileFormats", textListOf(r, "supportFileFormats", "support_file_formats"));
  return entry;
}

function readIdRecord(raw: unknown): Rec | null {
  const r = asRecord(raw);
  return r && nonEmptyTextOf(r, "modelId", "model_id") !== undefined ? r : null;
}

function readList<T>(answer: unknown, read: (raw: unknown) => T | null): T[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(read).filter((x): x is T => x !== null);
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
      this.catalog = readList(catalog.value, readStoreCatalogEntry);
      this.installed =
        installed.status === "fulfilled"
          ? readList(installed.value, (raw) => {
              const r = readIdRecord(raw);
              return r ? { modelId: nonEmptyTextOf(r, "modelId", "model_id")! } : null;
            })
          : [];
      this.toolStatuses = readList(tools.value, (raw) => {
        const r = readIdRecord(raw);
        if (!r) return null;
        return { modelId: nonEmptyTextOf(r, "modelId", "model_id")!, available: r.available === true };
      });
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

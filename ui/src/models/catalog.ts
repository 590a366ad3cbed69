// Catalog, install and tool records as the models screens read them, and the rules
// behind the list and detail screens.
import { formatFileSize } from "@/lib/format";

// ---------------------------------------------------------------------------
// Records

export interface CatalogQuant {
  quantId: string;
  label: string;
  fileName: string;
  downloadUrl: string;
  format: string;
  fileSizeGb: number;
  appleSiliconOnly: boolean;
  pipPythonModule?: string;
}

export interface CatalogExecutor {
  runtimeToolId?: string;
  binaryName?: string;
}

/** One catalog record as the core sends it, read once for every screen of the window. */
export interface CatalogEntry {
  modelId: string;
  /** "model" or "tool". */
  kind: string;
  /** The record's category; "utility" for a tool without one, else "misc". */
  domain: string;
  modelName: string;
  subTitle?: string;
  developer: string;
  description: string;
  hfRepo: string;
  license: string;
  useCases?: string[];
  targetUsers?: string[];
  tags?: string[];
  minRamGb: number;
  recommendedRamGb: number;
  appleSiliconOptimized: boolean;
  /** Extensions of the files the model takes (".mp3"); absent or empty: any file. */
  supportFileFormats?: string[];
  quants: CatalogQuant[];
  executor?: CatalogExecutor;
}

export interface InstalledModel {
  modelId: string;
  fileName: string;
  category: string;
  installedAt: string;
  path: string;
  quantId?: string;
  source?: string;
  brewFormula: string | null;
}

export interface ToolStatusEntry {
  modelId: string;
  binaryName?: string;
  globalPath?: string;
  localPath?: string;
  installHint?: string;
  available: boolean;
  /** "global" or "local" from the core. */
  source?: string;
}

type Rec = Record<string, unknown>;

export function asRecord(raw: unknown): Rec | null {
  return typeof raw === "object" && raw !== null && !Array.isArray(raw) ? (raw as Rec) : null;
}

/** The first of `keys` that holds a text. */
export function textOf(r: Rec, ...keys: string[]): string | undefined {
  for (const k of keys) {
    const v = r[k];
    if (typeof v === "string") return v;
  }
  return undefined;
}

/** The first of `keys` that holds a non-empty text. */
export function nonEmptyTextOf(r: Rec, ...keys: string[]): string | undefined {
  for (const k of keys) {
    const v = r[k];
    if (typeof v === "string" && v !== "") return v;
  }
  return undefined;
}

/** A finite number, or a decimal text such as "1.5". */
export function decimalOf(v: unknown): number | undefined {
  const n = typeof v === "number" ? v : typeof v === "string" ? parseFloat(v) : NaN;
  return Number.isFinite(n) ? n : undefined;
}

function numberOf(r: Rec, key: string): number | undefined {
  const v = r[key];
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

function textListOf(r: Rec, key: string): string[] | undefined {
  const v = r[key];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined;
}

// The readers below take the keys the core writes (camelCase); a record without a model id is
// dropped.

function normalizeQuant(raw: unknown): CatalogQuant | null {
  const q = asRecord(raw);
  if (!q) return null;
  const quant: CatalogQuant = {
    quantId: textOf(q, "quantId") ?? "",
    label: textOf(q, "label") ?? "",
    fileName: textOf(q, "fileName") ?? "",
    downloadUrl: textOf(q, "downloadUrl") ?? "",
    format: textOf(q, "format") ?? "",
    fileSizeGb: decimalOf(q.fileSizeGb) ?? 0,
    appleSiliconOnly: q.appleSiliconOnly === true,
  };
  const module = textOf(q, "pipPythonModule");
  if (module !== undefined) quant.pipPythonModule = module;
  return quant;
}

export function normalizeCatalogEntry(raw: unknown): CatalogEntry | null {
  const r = asRecord(raw);
  if (!r) return null;
  const modelId = nonEmptyTextOf(r, "modelId");
  if (modelId === undefined) return null;
  const kind = nonEmptyTextOf(r, "kind") ?? "model";
  const entry: CatalogEntry = {
    modelId,
    kind,
    domain: nonEmptyTextOf(r, "category") ?? (kind === "tool" ? "utility" : "misc"),
    modelName: nonEmptyTextOf(r, "modelName") ?? modelId,
    developer: textOf(r, "developer") ?? "",
    description: textOf(r, "description") ?? "",
    hfRepo: textOf(r, "hfRepo") ?? "",
    license: textOf(r, "license") ?? "",
    minRamGb: numberOf(r, "minRamGb") ?? 0,
    recommendedRamGb: numberOf(r, "recommendedRamGb") ?? 0,
    appleSiliconOptimized: r.appleSiliconOptimized === true,
    quants: Array.isArray(r.quants) ? r.quants.map(normalizeQuant).filter((q): q is CatalogQuant => q !== null) : [],
  };
  const subTitle = textOf(r, "subTitle");
  if (subTitle !== undefined) entry.subTitle = subTitle;
  const lists = ["useCases", "targetUsers", "tags", "supportFileFormats"] as const;
  for (const key of lists) {
    const list = textListOf(r, key);
    if (list) entry[key] = list;
  }
  const ex = asRecord(r.executor);
  if (ex) {
    entry.executor = {};
    const runtimeToolId = textOf(ex, "runtimeToolId");
    if (runtimeToolId !== undefined) entry.executor.runtimeToolId = runtimeToolId;
    const binaryName = textOf(ex, "binaryName");
    if (binaryName !== undefined) entry.executor.binaryName = binaryName;
  }
  return entry;
}

export function normalizeInstalledModel(raw: unknown): InstalledModel | null {
  const r = asRecord(raw);
  if (!r) return null;
  const modelId = nonEmptyTextOf(r, "modelId");
  if (modelId === undefined) return null;
  const model: InstalledModel = {
    modelId,
    fileName: textOf(r, "fileName") ?? "",
    category: textOf(r, "category") ?? "",
    installedAt: textOf(r, "installedAt") ?? "",
    path: textOf(r, "path") ?? "",
    brewFormula: textOf(r, "brewFormula") ?? null,
  };
  // An empty quant id names no quant.
  const quantId = nonEmptyTextOf(r, "quantId");
  if (quantId !== undefined) model.quantId = quantId;
  const source = textOf(r, "source");
  if (source !== undefined) model.source = source;
  return model;
}

export function normalizeToolStatus(raw: unknown): ToolStatusEntry | null {
  const r = asRecord(raw);
  if (!r) return null;
  const modelId = nonEmptyTextOf(r, "modelId");
  if (modelId === undefined) return null;
  const status: ToolStatusEntry = { modelId, available: r.available === true };
  for (const key of ["binaryName", "globalPath", "localPath", "installHint", "source"] as const) {
    const v = textOf(r, key);
    if (v !== undefined) status[key] = v;
  }
  return status;
}

/** The records of a list answer that read; anything but a list reads as none. */
export function readRecords<T>(answer: unknown, read: (raw: unknown) => T | null): T[] {
  if (!Array.isArray(answer)) return [];
  const out: T[] = [];
  for (const raw of answer) {
    const v = read(raw);
    if (v !== null) out.push(v);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Domains, tabs and search

export const DOMAIN_ORDER = [
  "speech",
  "audio_separation",
  "image",
  "video",
  "ocr_document",
  "translation",
  "nlp",
  "detection",
  "generative",
  "tts",
  "utility",
] as const;

const DOMAIN_LABELS: Record<string, string> = {
  all: "All",
  speech: "Speech",
  audio_separation: "Audio separation",
  image: "Image",
  video: "Video",
  ocr_document: "OCR / Document",
  translation: "Translation",
  nlp: "NLP",
  detection: "Detection",
  generative: "Generative",
  tts: "TTS",
  utility: "Utility",
};

export function domainLabel(domain: string): string {
  return Object.hasOwn(DOMAIN_LABELS, domain) ? DOMAIN_LABELS[domain] : domain;
}

/** "all", the labelled domains present in their fixed order, then the others in text order. */
export function domainTabs(catalog: { domain: string }[]): string[] {
  const present = new Set(catalog.map((e) => e.domain));
  present.delete("all");
  const labelled = DOMAIN_ORDER.filter((d) => present.has(d));
  const known = new Set<string>(DOMAIN_ORDER);
  const others = [...present].filter((d) => !known.has(d)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return ["all", ...labelled, ...others];
}

/** The filter to keep once the tabs are known: a vanished domain falls back to "all". */
export function filterAfterTabs(tabs: string[], filter: string): string {
  return tabs.includes(filter) ? filter : "all";
}

/** "tool" -> "Tool". */
export function kindLabel(kind: string): string {
  return kind.charAt(0).toUpperCase() + kind.slice(1);
}

export function catalogSearchText(entry: CatalogEntry): string {
  return [
    entry.modelName,
    entry.modelId,
    entry.domain,
    domainLabel(entry.domain),
    entry.description,
    entry.developer,
    entry.kind,
    ...(entry.tags ?? []),
    ...(entry.useCases ?? []),
  ]
    .filter((t) => t !== "")
    .join(" ")
    .toLowerCase();
}

function queryWords(query: string): string[] {
  const q = query.trim().toLowerCase();
  return q === "" ? [] : q.split(/\s+/);
}

/** Every word of the query occurs somewhere in the entry's text. */
export function matchesSearch(entry: CatalogEntry, query: string): boolean {
  const words = queryWords(query);
  if (words.length === 0) return true;
  const text = catalogSearchText(entry);
  return words.every((w) => text.includes(w));
}

/** Search of an installed id that the catalog does not know. */
export function idMatchesSearch(id: string, query: string): boolean {
  const text = id.toLowerCase();
  return queryWords(query).every((w) => text.includes(w));
}

export function matchesDomain(domain: string, filter: string): boolean {
  return filter === "all" || domain === filter;
}

// ---------------------------------------------------------------------------
// Licences, packages and sizes

export function licenseClass(l: string): "agpl" | "gpl" | "other" {
  const u = l.toUpperCase();
  if (u.includes("AGPL")) return "agpl";
  if (u.includes("LGPL")) return "other";
  if (u.includes("GPL")) return "gpl";
  return "other";
}

export function isCopyleftLicense(l: string): boolean {
  const u = l.toUpperCase();
  if (u.includes("AGPL")) return true;
  if (u.includes("LGPL")) return false;
  return u.includes("GPL");
}

interface PackageQuant {
  format?: string;
  downloadUrl?: string;
}

function packageFromQuants(quants: PackageQuant[], format: string): string | null {
  const scheme = `${format}://`;
  for (const q of quants) {
    const url = q.downloadUrl ?? "";
    if ((q.format ?? "").toLowerCase() !== format || !url.startsWith(scheme)) continue;
    const rest = url.slice(scheme.length).trim();
    if (rest !== "") return rest;
  }
  return null;
}

/** The formula of the first brew quant ("brew://<formula>"). */
export function brewFormulaFromQuants(quants: PackageQuant[]): string | null {
  return packageFromQuants(quants, "brew");
}

/** The package spec of the first pip quant ("pip://<spec>"). */
export function pipSpecFromQuants(quants: PackageQuant[]): string | null {
  return packageFromQuants(quants, "pip");
}

/** 2.5 -> "2.5 GB", 0.5 -> "512 MB"; "" for an unknown size. */
export function formatGb(gb: number): string {
  if (!Number.isFinite(gb) || gb <= 0) return "";
  return formatFileSize(gb * 1024 ** 3);
}

/** "1 GB–2.5 GB", a single size, or "" when no quant has a size. */
export function quantSizeRange(quants: { fileSizeGb?: number }[]): string {
  const sizes = quants.map((q) => q.fileSizeGb ?? 0).filter((s) => Number.isFinite(s) && s > 0);
  if (sizes.length === 0) return "";
  const min = Math.min(...sizes);
  const max = Math.max(...sizes);
  return min === max ? formatGb(min) : `${formatGb(min)}–${formatGb(max)}`;
}

/** Size in GB of the installed quant (by quant id, else by file name), or null. */
export function installedQuantSizeGb(installed: InstalledModel, catalogEntry: CatalogEntry | undefined): number | null {
  if (!catalogEntry) return null;
  const byId = catalogEntry.quants.find((q) => installed.quantId !== undefined && q.quantId === installed.quantId);
  if (byId && byId.fileSizeGb > 0) return byId.fileSizeGb;
  const byFile = catalogEntry.quants.find((q) => q.fileName === installed.fileName);
  if (byFile && byFile.fileSizeGb > 0) return byFile.fileSizeGb;
  return null;
}

// ---------------------------------------------------------------------------
// Install status and the list's install control

interface ProgressLike {
  percent: number;
  status?: string;
}

function isBrewStatus(status: string | undefined): boolean {
  return status === "installing_via_brew" || status === "installing_via_brew_cask";
}

export function installStatusText(p: ProgressLike): string {
  if (p.status === "cancelling") return "Cancelling...";
  if (isBrewStatus(p.status)) return "Installing via Homebrew...";
  if (p.status === "installing_via_pip") return "Installing via pip...";
  return p.percent > 0 ? `${p.percent}%` : "Starting...";
}

/** The short form shown inside a catalog card. */
export function installControlStatusText(p: ProgressLike): string {
  if (p.status === "cancelling") return "Cancelling...";
  if (isBrewStatus(p.status)) return "Homebrew...";
  if (p.status === "installing_via_pip") return "pip...";
  return p.percent > 0 ? `${p.percent}%` : "Starting...";
}

/** A brew quant's label without its leading "brew install ". */
export function quantButtonLabel(quant: { label: string; format: string }): string {
  if (quant.format.toLowerCase() !== "brew") return quant.label;
  return quant.label.replace(/^brew\s+install\s+/i, "");
}

// ---------------------------------------------------------------------------
// Sections of the list screen

export interface SectionInput {
  catalog: CatalogEntry[];
  installed: InstalledModel[];
  toolStatuses: ToolStatusEntry[];
  filter: string;
  query: string;
}

/** A tool found on the system that no install record names. */
export interface InstalledToolItem {
  modelId: string;
  toolStatus: ToolStatusEntry;
  entry?: CatalogEntry;
  name: string;
  /** The catalog description, else "Tool". */
  description: string;
  /** Size range of the catalog quants, or "". */
  sizeText: string;
}

export interface InstalledModelItem {
  /** Unique per card: the model id and its quant id. */
  key: string;
  modelId: string;
  installed: InstalledModel;
  entry?: CatalogEntry;
  isTool: boolean;
  name: string;
  quantId: string | null;
  /** The name, then " (quant)" when the record names a quant. */
  title: string;
  /** The catalog description, else "Installed model", then " · size" when known. */
  description: string;
  /** Installed size, or "". */
  sizeText: string;
}

function catalogById(catalog: CatalogEntry[]): Map<string, CatalogEntry> {
  const byId = new Map<string, CatalogEntry>();
  for (const e of catalog) if (!byId.has(e.modelId)) byId.set(e.modelId, e);
  return byId;
}

function passes(id: string, domain: string, entry: CatalogEntry | undefined, filter: string, query: string) {
  if (!matchesDomain(domain, filter)) return false;
  return entry ? matchesSearch(entry, query) : idMatchesSearch(id, query);
}

export function installedSection(input: SectionInput): {
  tools: InstalledToolItem[];
  models: InstalledModelItem[];
  emptyText: string | null;
} {
  const { catalog, installed, toolStatuses, filter, query } = input;
  const byId = catalogById(catalog);
  const installedIds = new Set(installed.map((m) => m.modelId));

  const tools: InstalledToolItem[] = [];
  for (const status of toolStatuses) {
    if (!status.available || installedIds.has(status.modelId)) continue;
    const entry = byId.get(status.modelId);
    if (!passes(status.modelId, entry?.domain ?? "utility", entry, filter, query)) continue;
    tools.push({
      modelId: status.modelId,
      toolStatus: status,
      entry,
      name: entry?.modelName ?? status.modelId,
      description: entry?.description || "Tool",
      sizeText: quantSizeRange(entry?.quants ?? []),
    });
  }

  const models: InstalledModelItem[] = [];
  for (const m of installed) {
    const entry = byId.get(m.modelId);
    if (!passes(m.modelId, entry?.domain ?? m.category, entry, filter, query)) continue;
    const name = entry?.modelName ?? m.modelId;
    const quantId = m.quantId ?? null;
    const size = installedQuantSizeGb(m, entry);
    const sizeText = size === null ? "" : formatGb(size);
    const base = entry?.description || "Installed model";
    models.push({
      key: quantId === null ? m.modelId : `${m.modelId}:${quantId}`,
      modelId: m.modelId,
      installed: m,
      entry,
      isTool: entry?.kind === "tool",
      name,
      quantId,
      title: quantId === null ? name : `${name} (${quantId})`,
      description: sizeText === "" ? base : `${base} · ${sizeText}`,
      sizeText,
    });
  }

  let emptyText: string | null = null;
  if (tools.length === 0 && models.length === 0) {
    emptyText =
      query.trim() !== "" || filter !== "all"
        ? "No installed models match your filters."
        : "No models or tools installed yet.";
  }
  return { tools, models, emptyText };
}

export const CATALOG_EMPTY = "The catalog lists no models or tools.";

export function catalogSection(input: SectionInput): { entries: CatalogEntry[]; emptyText: string | null } {
  const { catalog, installed, toolStatuses, filter, query } = input;
  if (catalog.length === 0) {
    return {
      entries: [],
      emptyText: CATALOG_EMPTY,
    };
  }
  const taken = new Set(installed.map((m) => m.modelId));
  for (const s of toolStatuses) if (s.available) taken.add(s.modelId);
  const entries = catalog.filter(
    (e) => !taken.has(e.modelId) && matchesDomain(e.domain, filter) && matchesSearch(e, query),
  );
  return { entries, emptyText: entries.length === 0 ? "No catalog items match your filters." : null };
}

// ---------------------------------------------------------------------------
// Detail screen

export function executorIdFor(entry: CatalogEntry): string {
  return entry.executor?.runtimeToolId || entry.executor?.binaryName || entry.modelId;
}

export function readmeFallback(entry: CatalogEntry): string {
  return `# ${entry.modelName || entry.modelId}\n\nNo README available for this executor.`;
}

/** The install records of one model. */
export function installedFor(installed: InstalledModel[], modelId: string): InstalledModel[] {
  return installed.filter((m) => m.modelId === modelId);
}

export interface UninstallTarget {
  modelId: string;
  category: string;
  quantId: string | null;
  /** Set for a tool managed only through the catalog's package (no install record). */
  manager?: "brew" | "pip";
  installed?: InstalledModel;
}

function managedTool(
  entry: CatalogEntry,
  own: InstalledModel[],
  toolStatus: ToolStatusEntry | undefined,
  manager: "brew" | "pip",
): boolean {
  if (entry.kind !== "tool" || own.length > 0 || toolStatus?.available !== true) return false;
  const pkg = manager === "brew" ? brewFormulaFromQuants(entry.quants) : pipSpecFromQuants(entry.quants);
  return pkg !== null && (toolStatus.installHint ?? "").toLowerCase().includes(manager);
}

/** What "Uninstall" removes, or null when there is nothing to offer. */
export function uninstallTarget(
  entry: CatalogEntry,
  installed: InstalledModel[],
  toolStatus: ToolStatusEntry | undefined,
): UninstallTarget | null {
  const own = installedFor(installed, entry.modelId);
  if (own.length > 0) {
    const first = own[0];
    return {
      modelId: first.modelId,
      category: first.category || entry.domain,
      quantId: first.quantId ?? null,
      installed: first,
    };
  }
  for (const manager of ["brew", "pip"] as const) {
    if (managedTool(entry, own, toolStatus, manager)) {
      return { modelId: entry.modelId, category: entry.domain, quantId: null, manager };
    }
  }
  return null;
}

export interface MessagePiece {
  text: string;
  bold?: boolean;
}

export function uninstallMessage(
  target: UninstallTarget,
  entry: CatalogEntry,
): { title: string; pieces: MessagePiece[] } {
  const isTool = entry.kind === "tool";
  const id: MessagePiece = { text: target.modelId, bold: true };
  const quant = target.installed?.quantId;
  const pieces: MessagePiece[] = [];
  if (isTool && target.installed) {
    pieces.push({ text: "This will remove " }, id);
    if (quant) pieces.push({ text: " (" }, { text: quant, bold: true }, { text: ")" });
    pieces.push({ text: " from the app" });
    const formula = target.installed.brewFormula;
    if (formula) {
      pieces.push({ text: " and run Homebrew to uninstall formula “" }, { text: formula }, { text: "”." });
    } else {
      pieces.push({ text: ". The tool will no longer be available for this app." });
    }
  } else if (isTool && target.manager === "pip") {
    pieces.push({ text: "This will delete the app's pip virtualenv for" }, { text: " " }, id);
    const spec = pipSpecFromQuants(entry.quants);
    if (spec) pieces.push({ text: " (" }, { text: `pip://${spec}`, bold: true }, { text: ")" });
    pieces.push({
      text: ". If the tool was only installed on your system PATH outside the app, nothing may be removed.",
    });
  } else if (isTool && target.manager === "brew") {
    pieces.push(
      { text: "This will run " },
      { text: "brew uninstall", bold: true },
      { text: " for the catalog Homebrew package tied to " },
      id,
      { text: ". The binary may no longer be on your PATH." },
    );
  } else {
    pieces.push({ text: "This will permanently delete" }, { text: " " }, id);
    if (quant) pieces.push({ text: " (" }, { text: quant, bold: true }, { text: ")" });
    pieces.push({ text: " " }, { text: "from your disk. This action cannot be undone." });
  }
  return { title: isTool ? "Uninstall tool?" : "Uninstall model?", pieces };
}

export interface QuantButtonState {
  label: string;
  disabled: boolean;
  installed: boolean;
  /** The download icon. */
  showIcon: boolean;
}

export function quantButtonState(
  entry: CatalogEntry,
  quant: CatalogQuant,
  installed: InstalledModel[],
  toolStatus: ToolStatusEntry | undefined,
): QuantButtonState {
  const own = installedFor(installed, entry.modelId);
  const isInstalledQuant = own.some((m) => m.quantId !== undefined && m.quantId === quant.quantId);
  if (isInstalledQuant) {
    const label = toolStatus?.source === "global" ? "Installed (global)" : "Installed";
    return { label, disabled: false, installed: true, showIcon: false };
  }
  const present = own.length > 0 || toolStatus?.available === true;
  const size = quant.format.toLowerCase() !== "brew" ? formatGb(quant.fileSizeGb) : "";
  return {
    label: size === "" ? quant.label : `${quant.label} (${size})`,
    disabled: present,
    installed: false,
    showIcon: true,
  };
}

/** Text for an entry without quants: "Globally installed", "Installed", "Install: hint" or "—". */
export function noQuantInstallText(toolStatus: ToolStatusEntry | undefined): string {
  if (toolStatus?.available) return toolStatus.source === "global" ? "Globally installed" : "Installed";
  const hint = toolStatus?.installHint ?? "";
  return hint === "" ? "—" : `Install: ${hint}`;
}

/** Where the model lives on disk; `installed` holds the model's own records (`installedFor`). */
export function locationPath(installed: InstalledModel[], toolStatus: ToolStatusEntry | undefined): string | null {
  return installed[0]?.path || toolStatus?.globalPath || toolStatus?.localPath || null;
}

/** Whether the tester link is offered; `installed` holds the model's own records (`installedFor`). */
export function showTestLink(installed: InstalledModel[], toolStatus: ToolStatusEntry | undefined): boolean {
  return installed.length > 0 || toolStatus?.available === true;
}

/** "8–16 GB RAM", or null unless both values are known. */
export function ramChipText(entry: { minRamGb?: number; recommendedRamGb?: number }): string | null {
  const min = entry.minRamGb ?? 0;
  const rec = entry.recommendedRamGb ?? 0;
  return min > 0 && rec > 0 ? `${min}–${rec} GB RAM` : null;
}

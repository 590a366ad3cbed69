// Installed models and detected tools offered by the "@" picker.
import { useEffect, useState } from "react";
import * as commands from "@/platform/commands";
import type { MentionItem } from "./types";

type Rec = Record<string, unknown>;

const asRec = (v: unknown): Rec | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Rec) : null;

function text(r: Rec, ...keys: string[]): string | undefined {
  for (const key of keys) {
    const v = r[key];
    if (typeof v === "string") return v;
  }
  return undefined;
}

const idOf = (r: Rec) => text(r, "modelId", "model_id")?.trim() ?? "";

interface CatalogInfo {
  name: string;
  description?: string;
  formats?: string[];
}

const withDot = (ext: string) => (ext.startsWith(".") ? ext : `.${ext}`);

function catalogInfo(catalog: readonly unknown[]): Map<string, CatalogInfo> {
  const byId = new Map<string, CatalogInfo>();
  for (const raw of catalog) {
    const r = asRec(raw);
    if (!r) continue;
    const id = idOf(r);
    if (!id) continue;
    const info: CatalogInfo = { name: text(r, "modelName", "model_name") ?? id };
    const description = text(r, "description")?.trim();
    if (description) info.description = description;
    else if (r.kind === "tool") info.description = "Tool";
    else if (r.kind === "model") info.description = "Model";
    const formats = r.supportFileFormats ?? r.support_file_formats;
    if (Array.isArray(formats) && formats.length) {
      info.formats = formats.filter((f): f is string => typeof f === "string").map((f) => f.toLowerCase());
    }
    byId.set(id, info);
  }
  return byId;
}

/**
 * The picker's entries: installed models ("cpu") first, then available tools ("wrench"),
 * each id once, restricted to those that take one of `extensions` when any are given,
 * sorted by name.
 */
export function buildMentionItems(
  catalog: readonly unknown[],
  installed: readonly unknown[],
  tools: readonly unknown[],
  extensions?: readonly string[],
): MentionItem[] {
  const info = catalogInfo(catalog);
  const wanted = (extensions ?? []).map((e) => withDot(e.trim().toLowerCase()));
  const passes = (id: string) => {
    const formats = info.get(id)?.formats;
    if (wanted.length === 0 || !formats) return true;
    return formats.some((f) => wanted.includes(withDot(f)));
  };
  const taken = new Set<string>();
  const items: MentionItem[] = [];
  const add = (id: string, icon: string) => {
    if (!id || taken.has(id)) return;
    taken.add(id);
    if (!passes(id)) return;
    const entry = info.get(id);
    const item: MentionItem = { name: entry?.name ?? id, value: id, icon };
    if (entry?.description) item.description = entry.description;
    items.push(item);
  };
  for (const raw of installed) {
    const r = asRec(raw);
    if (r) add(idOf(r), "cpu");
  }
  for (const raw of tools) {
    const r = asRec(raw);
    if (r && r.available === true) add(idOf(r), "wrench");
  }
  return items.sort((a, b) => a.name.localeCompare(b.name));
}

const listOf = (result: PromiseSettledResult<unknown>): unknown[] =>
  result.status === "fulfilled" && Array.isArray(result.value) ? result.value : [];

/** Picker entries, loaded on mount and again when the extension list changes. */
export function useMentionItems(extensions?: readonly string[]): MentionItem[] {
  const [items, setItems] = useState<MentionItem[]>([]);
  const key = (extensions ?? []).join(",");
  useEffect(() => {
    let current = true;
    const wanted = key ? key.split(",") : [];
    void Promise.allSettled([
      commands.modelsFetchCatalog(),
      commands.modelsListInstalled(),
      commands.modelsDetectTools(),
    ]).then(([catalog, installed, tools]) => {
      if (current) setItems(buildMentionItems(listOf(catalog), listOf(installed), listOf(tools), wanted));
    });
    return () => {
      current = false;
    };
  }, [key]);
  return items;
}

// Installed models and detected tools offered by the "@" picker.
import { useEffect, useState } from "react";
import * as commands from "@/platform/commands";
import { catalogRecords } from "@/models";
import type { MentionItem } from "./types";

interface CatalogInfo {
  name: string;
  description?: string;
  formats?: string[];
}

const withDot = (ext: string) => (ext.startsWith(".") ? ext : `.${ext}`);

function catalogInfo(catalog: readonly catalogRecords.CatalogEntry[]): Map<string, CatalogInfo> {
  const byId = new Map<string, CatalogInfo>();
  for (const entry of catalog) {
    const info: CatalogInfo = { name: entry.modelName };
    const description = entry.description.trim();
    if (description) info.description = description;
    else if (entry.kind === "tool") info.description = "Tool";
    else if (entry.kind === "model") info.description = "Model";
    if (entry.supportFileFormats?.length) info.formats = entry.supportFileFormats.map((f) => f.toLowerCase());
    byId.set(entry.modelId, info);
  }
  return byId;
}

/**
 * The picker's entries: installed models ("cpu") first, then available tools ("wrench"),
 * each id once, restricted to those that take one of `extensions` when any are given,
 * sorted by name.
 */
export function buildMentionItems(
  catalog: readonly catalogRecords.CatalogEntry[],
  installed: readonly catalogRecords.InstalledModel[],
  tools: readonly catalogRecords.ToolStatusEntry[],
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
  for (const model of installed) add(model.modelId, "cpu");
  for (const tool of tools) if (tool.available) add(tool.modelId, "wrench");
  return items.sort((a, b) => a.name.localeCompare(b.name));
}

/** The records of a command's list answer; a failed command gives none. */
const recordsOf = <T>(result: PromiseSettledResult<unknown>, read: (raw: unknown) => T | null): T[] =>
  result.status === "fulfilled" ? catalogRecords.readRecords(result.value, read) : [];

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
      if (!current) return;
      setItems(
        buildMentionItems(
          recordsOf(catalog, catalogRecords.normalizeCatalogEntry),
          recordsOf(installed, catalogRecords.normalizeInstalledModel),
          recordsOf(tools, catalogRecords.normalizeToolStatus),
          wanted,
        ),
      );
    });
    return () => {
      current = false;
    };
  }, [key]);
  return items;
}

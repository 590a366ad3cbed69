// The data of the models screens, loaded once while any of them is shown, so
// moving between the list, a detail page and the tester keeps it.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Outlet } from "react-router";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import {
  normalizeCatalogEntry,
  normalizeInstalledModel,
  normalizeToolStatus,
  type CatalogEntry,
  type InstalledModel,
  type ToolStatusEntry,
} from "./catalog";

export interface ModelsModeValue {
  catalog: CatalogEntry[];
  installed: InstalledModel[];
  toolStatuses: ToolStatusEntry[];
  loading: boolean;
  error: string | null;
  setError: (text: string | null) => void;
  loadData: () => Promise<void>;
}

const ModelsModeContext = createContext<ModelsModeValue | null>(null);

function normalized<T>(raw: unknown, read: (r: unknown) => T | null): T[] {
  if (!Array.isArray(raw)) return [];
  const out: T[] = [];
  for (const r of raw) {
    const v = read(r);
    if (v !== null) out.push(v);
  }
  return out;
}

/** The core's answer when no catalog service is set. */
const CATALOG_NOT_CONFIGURED = "catalog URL not configured";
const NO_CATALOG = "No model catalog is configured. Set CATALOG_API_BASE_URL to its address.";

function catalogErrorText(reason: unknown): string {
  const text = errorText(reason);
  return text === CATALOG_NOT_CONFIGURED ? NO_CATALOG : text;
}

export function ModelsModeProvider({ children }: { children: ReactNode }) {
  const [catalog, setCatalog] = useState<CatalogEntry[]>([]);
  const [installed, setInstalled] = useState<InstalledModel[]>([]);
  const [toolStatuses, setToolStatuses] = useState<ToolStatusEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Only the latest load may change the lists.
  const generation = useRef(0);

  const loadData = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    const [catalogResult, installedResult, toolsResult] = await Promise.allSettled([
      commands.modelsFetchCatalog(),
      commands.modelsListInstalled(),
      commands.modelsDetectTools(),
    ]);
    if (mine !== generation.current) return;
    if (catalogResult.status === "rejected") {
      setError(catalogErrorText(catalogResult.reason));
    } else {
      setCatalog(normalized(catalogResult.value, normalizeCatalogEntry));
      setInstalled(
        installedResult.status === "fulfilled" ? normalized(installedResult.value, normalizeInstalledModel) : [],
      );
      setToolStatuses(
        toolsResult.status === "fulfilled" ? normalized(toolsResult.value, normalizeToolStatus) : [],
      );
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    void loadData();
  }, [loadData]);

  const value = useMemo(
    () => ({ catalog, installed, toolStatuses, loading, error, setError, loadData }),
    [catalog, installed, toolStatuses, loading, error, loadData],
  );
  return <ModelsModeContext.Provider value={value}>{children}</ModelsModeContext.Provider>;
}

export function useModelsMode(): ModelsModeValue {
  const value = useContext(ModelsModeContext);
  if (value === null) throw new Error("useModelsMode must be used within ModelsModeProvider");
  return value;
}

/** The layout route of the models screens. */
export function ModelsModeLayout() {
  return (
    <ModelsModeProvider>
      <Outlet />
    </ModelsModeProvider>
  );
}

export default ModelsModeLayout;

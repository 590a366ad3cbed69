// The data of the models screens, loaded once while any of them is shown, so
// moving between the list, a detail page and the tester keeps it; the failures
// of what the user did on one of them.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Outlet, useLocation } from "react-router";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import {
  normalizeCatalogEntry,
  normalizeInstalledModel,
  normalizeToolStatus,
  readRecords,
  type CatalogEntry,
  type InstalledModel,
  type ToolStatusEntry,
} from "./catalog";

export interface ModelsModeValue {
  catalog: CatalogEntry[];
  installed: InstalledModel[];
  toolStatuses: ToolStatusEntry[];
  /** Until the first load has answered; later loads refresh the lists in place. */
  loading: boolean;
  /** Why the lists could not be loaded, or null. */
  loadError: string | null;
  /** What failed on the page shown now, or null. */
  error: string | null;
  /** Reports a failure of the page shown now; it goes when another page is opened. */
  setError: (text: string | null) => void;
  loadData: () => Promise<void>;
}

const ModelsModeContext = createContext<ModelsModeValue | null>(null);

/** The core's answer when no catalog service is set. */
const CATALOG_NOT_CONFIGURED = "catalog URL not configured";
const NO_CATALOG =
  "No model catalog is configured. Set CATALOG_API_BASE_URL to the address of the catalog service, in the environment or a .env file, and start Corvane again.";

function catalogErrorText(reason: unknown): string {
  const text = errorText(reason);
  return text === CATALOG_NOT_CONFIGURED ? NO_CATALOG : text;
}

export function ModelsModeProvider({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const [catalog, setCatalog] = useState<CatalogEntry[]>([]);
  const [installed, setInstalled] = useState<InstalledModel[]>([]);
  const [toolStatuses, setToolStatuses] = useState<ToolStatusEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [pageError, setPageError] = useState<{ path: string; text: string } | null>(null);
  // Only the latest load may change the lists.
  const generation = useRef(0);
  const loaded = useRef(false);

  // A failure stays with the page it came from (an install's stays with its model, in the
  // install store, until it is read).
  useEffect(() => {
    setPageError(null);
  }, [pathname]);

  const setError = useCallback(
    (text: string | null) =>
      setPageError((old) => (text !== null ? { path: pathname, text } : old?.path === pathname ? null : old)),
    [pathname],
  );
  const loadData = useCallback(async () => {
    const mine = ++generation.current;
    if (!loaded.current) setLoading(true);
    const [catalogResult, installedResult, toolsResult] = await Promise.allSettled([
      commands.modelsFetchCatalog(),
      commands.modelsListInstalled(),
      commands.modelsDetectTools(),
    ]);
    if (mine !== generation.current) return;
    if (catalogResult.status === "rejected") {
      setLoadError(catalogErrorText(catalogResult.reason));
    } else {
      loaded.current = true;
      setLoadError(null);
      setCatalog(readRecords(catalogResult.value, normalizeCatalogEntry));
      setInstalled(
        installedResult.status === "fulfilled" ? readRecords(installedResult.value, normalizeInstalledModel) : [],
      );
      setToolStatuses(toolsResult.status === "fulfilled" ? readRecords(toolsResult.value, normalizeToolStatus) : []);
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    void loadData();
  }, [loadData]);

  const error = pageError?.path === pathname ? pageError.text : null;
  const value = useMemo(
    () => ({
      catalog,
      installed,
      toolStatuses,
      loading,
      loadError,
      error,
      setError,
      loadData,
    }),
    [catalog, installed, toolStatuses, loading, loadError, error, setError, loadData],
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

// Try a model's or tool's actions on chosen files.
import { useEffect, useState } from "react";
import { observer } from "mobx-react-lite";
import { Link, useNavigate, useParams } from "react-router";
import { ArrowLeft, PanelLeftOpen, TriangleAlert } from "lucide-react";
import { Button } from "@/components/ui/button";
import { errorText } from "@/lib/format";
import { open as openDialog } from "@/platform/dialog";
import { useStorage } from "@/window/storage/StorageContext";
import { ActionRunPanel } from "./ActionRunPanel";
import { modelActionsStore } from "./ModelActionsStore";
import { modelRunsStore } from "./ModelRunsStore";
import { ModelsHeader } from "./ModelsHeader";
import { useModelsMode } from "./ModelsModeProvider";
import { RunOutcomeView } from "./RunOutcomeView";
import { runtimeDepFromError } from "./runtimeDeps";
import { RuntimeDepSetupDialog } from "./RuntimeDepSetupDialog";

const CATALOG_SITE = "http://127.0.0.1:3047";

export const ModelTesterScreen = observer(function ModelTesterScreen() {
  // The router hands the id over percent-decoded.
  const { modelId = "" } = useParams();
  const navigate = useNavigate();
  const { catalog, loading } = useModelsMode();
  const { storagePathForBackend } = useStorage();
  const entry = catalog.find((e) => e.modelId === modelId);
  const [files, setFiles] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [panelShown, setPanelShown] = useState(true);
  const [runtimeDep, setRuntimeDep] = useState<string | null>(null);

  useEffect(() => {
    void modelActionsStore.loadActions(modelId);
  }, [modelId]);
  useEffect(() => {
    if (!loading && catalog.length > 0 && !entry) navigate("/models-mode", { replace: true });
  }, [loading, catalog, entry, navigate]);

  const actions = modelActionsStore.getActions(modelId);
  const hasActions = actions.length > 0;
  const loadError = modelActionsStore.getLoadError(modelId);
  const latest = modelRunsStore.getRunsForModel(modelId)[0];

  const chooseFiles = async () => {
    try {
      const picked = await openDialog({ multiple: true, directory: false });
      if (picked === null) return;
      setFiles(Array.isArray(picked) ? picked : [picked]);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const onRun = async (id: string, chosen: string[], args: string[]) => {
    if (!storagePathForBackend) {
      setError("Select a workspace folder in Settings first.");
      return;
    }
    setRunning(true);
    setStatus("Running...");
    setError(null);
    try {
      await modelRunsStore.startRunWithArgs(storagePathForBackend, id, chosen, args);
    } catch (e) {
      const text = errorText(e);
      const dep = runtimeDepFromError(text);
      if (dep !== null) setRuntimeDep(dep);
      else setError(text);
    } finally {
      setRunning(false);
      setStatus(null);
    }
  };

  return (
    <div className="flex h-full flex-col" data-testid="model-tester-screen">
      <ModelsHeader onChooseTab={() => navigate("/models-mode")} />
      <div className="flex shrink-0 items-center gap-3 border-b px-4 py-2">
        <Link to="/models-mode" className="flex items-center gap-1 text-sm text-muted-foreground hover:text-foreground">
          <ArrowLeft className="size-4" />
          Back
        </Link>
        <div className="min-w-0">
          <div className="text-sm font-semibold">
            Model tester <span className="font-normal text-muted-foreground">(dev)</span>
          </div>
          <div className="truncate text-xs text-muted-foreground">{entry?.modelName || modelId}</div>
        </div>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4 md:flex-row">
        {hasActions &&
          (panelShown ? (
            <ActionRunPanel
              className="md:w-[340px] md:max-w-[400px] md:min-w-[280px] md:shrink-0"
              modelId={modelId}
              files={files}
              actions={actions}
              onRun={onRun}
              running={running}
              onClose={() => setPanelShown(false)}
            />
          ) : (
            <Button variant="outline" size="sm" className="self-start" onClick={() => setPanelShown(true)}>
              <PanelLeftOpen className="size-4" />
              Open run panel
            </Button>
          ))}
        <section className="flex min-w-0 flex-1 flex-col gap-3">
          <h2 className="text-sm font-semibold">Input &amp; output</h2>
          {!storagePathForBackend && (
            <div
              role="note"
              className="flex gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-800 dark:text-amber-300"
            >
              <TriangleAlert className="mt-0.5 size-3.5 shrink-0" />
              Choose a workspace folder in Settings to run tools against real paths.
            </div>
          )}
          <div className="flex items-center gap-2">
            <Button variant="outline" size="sm" onClick={() => void chooseFiles()}>
              Choose input file{files.length > 1 ? "s" : ""}…
            </Button>
            {files.length > 0 && (
              <Button variant="ghost" size="sm" onClick={() => setFiles([])}>
                Clear
              </Button>
            )}
          </div>
          {files.length > 0 && (
            <ul className="flex flex-col font-mono text-xs" data-testid="tester-files">
              {files.map((f) => (
                <li key={f} className="truncate" title={f}>
                  {f}
                </li>
              ))}
            </ul>
          )}
          {modelActionsStore.isLoading(modelId) ? (
            <p className="text-sm text-muted-foreground">Loading actions…</p>
          ) : !hasActions && loadError ? (
            <div
              className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive"
              data-testid="actions-error"
            >
              {loadError}
            </div>
          ) : !hasActions ? (
            <p className="text-sm text-muted-foreground">
              No tool actions found for this model. Ensure the catalog site is running (debug default{" "}
              <code>{CATALOG_SITE}</code>) or actions are bundled in the app.
            </p>
          ) : files.length === 0 ? (
            <p className="text-sm text-muted-foreground">
              Choose one or more input files, then configure the action and run.
            </p>
          ) : null}
          {error !== null && (
            <p className="text-sm text-destructive" role="alert">
              {error}
            </p>
          )}
          {running && status !== null && <p className="text-sm text-muted-foreground">{status}</p>}
          <RunOutcomeView key={latest?.runId} run={latest} />
        </section>
      </div>
      {runtimeDep !== null && (
        <RuntimeDepSetupDialog open onOpenChange={(open) => !open && setRuntimeDep(null)} depId={runtimeDep} />
      )}
    </div>
  );
});

export default ModelTesterScreen;

// One catalog entry: README, facts, install buttons and progress, location and uninstall.
import { useEffect, useState } from "react";
import { observer } from "mobx-react-lite";
import { Link, useNavigate, useParams } from "react-router";
import { ArrowLeft, Download, FlaskConical, FolderOpen, Trash2 } from "lucide-react";
import { ErrorBanner } from "@/components/ErrorBox";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { SafeMarkdown } from "@/components/SafeMarkdown";
import { UninstallDialog } from "@/components/UninstallDialog";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import {
  executorIdFor,
  installedFor,
  isCopyleftLicense,
  locationPath,
  noQuantInstallText,
  quantButtonState,
  ramChipText,
  readmeFallback,
  showTestLink,
  uninstallMessage,
  uninstallTarget,
  type CatalogEntry,
  type UninstallTarget,
} from "./catalog";
import { InstallProgressPanel } from "./InstallProgressPanel";
import { installProgressStore } from "./InstallProgressStore";
import { CopyleftNote, LicenseText } from "./LicenseText";
import { DomainKindChips, InstallError, LoadErrorNotice, useQuantInstall } from "./ModelsCatalogScreen";
import { ModelsHeader } from "./ModelsHeader";
import { useModelsMode } from "./ModelsModeProvider";

function useReadme(entry: CatalogEntry | undefined): string | null {
  const [readme, setReadme] = useState<string | null>(null);
  const executorId = entry ? executorIdFor(entry) : null;
  const fallback = entry ? readmeFallback(entry) : "";
  useEffect(() => {
    if (executorId === null) return;
    let live = true;
    setReadme(null);
    commands
      .modelsReadExecutorReadme(executorId)
      .then((text) => live && setReadme(typeof text === "string" ? text : fallback))
      .catch(() => live && setReadme(fallback));
    return () => {
      live = false;
    };
  }, [executorId, fallback]);
  return readme;
}

function BackLink() {
  return (
    <Link
      to="/models-mode"
      className="flex w-fit items-center gap-1 text-sm text-muted-foreground hover:text-foreground"
    >
      <ArrowLeft className="size-4" />
      Back
    </Link>
  );
}

function ModelUninstallDialog({
  target,
  entry,
  onCancel,
  onConfirm,
}: {
  target: UninstallTarget | null;
  entry: CatalogEntry;
  onCancel: () => void;
  onConfirm: (target: UninstallTarget) => void;
}) {
  const message = target ? uninstallMessage(target, entry) : null;
  return (
    <UninstallDialog
      open={target !== null}
      title={message?.title}
      onCancel={onCancel}
      onConfirm={() => target && onConfirm(target)}
    >
      {message?.pieces.map((p, i) => (p.bold ? <strong key={i}>{p.text}</strong> : <span key={i}>{p.text}</span>))}
    </UninstallDialog>
  );
}

export const ModelDetailScreen = observer(function ModelDetailScreen() {
  const { modelId = "" } = useParams();
  const navigate = useNavigate();
  const { catalog, installed, toolStatuses, loading, loadError, error, setError, loadData } = useModelsMode();
  const { install, dialog } = useQuantInstall();
  const [confirming, setConfirming] = useState<UninstallTarget | null>(null);
  const entry = catalog.find((e) => e.modelId === modelId);
  const readme = useReadme(entry);

  // An id the catalog does not know leads back to the list.
  useEffect(() => {
    if (!loading && catalog.length > 0 && !entry) navigate("/models-mode", { replace: true });
  }, [loading, catalog, entry, navigate]);

  if (loading) return <div className="p-6 text-sm text-muted-foreground">Loading...</div>;
  if (!entry) {
    // Without the catalog the page has nothing to show but why, and a way to load it again.
    if (loadError === null) return null;
    return (
      <div className="flex h-full flex-col" data-testid="model-detail-screen">
        <ModelsHeader onChooseTab={() => navigate("/models-mode")} />
        <div className="mx-auto flex w-full max-w-[800px] flex-col gap-4 px-4 py-4">
          <BackLink />
          <LoadErrorNotice />
        </div>
      </div>
    );
  }

  const own = installedFor(installed, entry.modelId);
  const toolStatus = toolStatuses.find((s) => s.modelId === entry.modelId);
  const target = uninstallTarget(entry, installed, toolStatus);
  const location = locationPath(own, toolStatus);
  const ram = ramChipText(entry);
  const installing = installProgressStore.isInstalling(entry.modelId);

  const reveal = (path: string) => {
    commands.revealInFinder(path).catch((e) => setError(errorText(e)));
  };
  const uninstall = async (t: UninstallTarget) => {
    setConfirming(null);
    setError(null);
    try {
      await commands.modelsDelete({ modelId: t.modelId, category: t.category, quantId: t.quantId ?? null });
      await loadData();
      navigate("/models-mode");
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="flex h-full flex-col" data-testid="model-detail-screen">
      <ModelsHeader onChooseTab={() => navigate("/models-mode")} />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex w-full max-w-[800px] flex-col gap-4 px-4 py-4">
          <BackLink />
          <ErrorBanner error={error} />
          <div className="flex flex-col gap-2">
            <div className="flex items-start gap-2">
              <h1 className="text-xl font-semibold break-words">{entry.modelName}</h1>
              {showTestLink(own, toolStatus) && (
                <Button asChild size="sm" variant="outline" className="ml-auto">
                  <Link to={`/models-mode/${encodeURIComponent(entry.modelId)}/test`} title="Open action tester (dev)">
                    <FlaskConical className="size-3.5" />
                    Test
                  </Link>
                </Button>
              )}
            </div>
            {entry.description !== "" && <p className="text-sm text-muted-foreground">{entry.description}</p>}
            <div className="flex flex-wrap items-center gap-1.5" data-testid="model-chips">
              <DomainKindChips entry={entry} />
              {ram !== null && (
                <Badge variant="third" size="sm">
                  {ram}
                </Badge>
              )}
              {entry.appleSiliconOptimized && (
                <Badge variant="third" size="sm">
                  Apple Silicon
                </Badge>
              )}
              {entry.license !== "" && <LicenseText license={entry.license} />}
            </div>
          </div>
          {isCopyleftLicense(entry.license) && <CopyleftNote />}

          <div className="flex flex-wrap items-center gap-2" data-testid="install-buttons">
            {installing ? (
              <div className="w-full">
                <InstallProgressPanel modelId={entry.modelId} onCancelError={setError} />
              </div>
            ) : entry.quants.length === 0 ? (
              <span
                className={
                  toolStatus?.available && toolStatus.source === "global"
                    ? "text-sm text-green-700 dark:text-green-400"
                    : "text-sm text-muted-foreground"
                }
              >
                {noQuantInstallText(toolStatus)}
              </span>
            ) : (
              entry.quants.map((quant, i) => {
                const state = quantButtonState(entry, quant, installed, toolStatus);
                return (
                  <Button
                    key={`${quant.quantId}-${i}`}
                    size="sm"
                    variant={state.installed ? "secondary" : "outline"}
                    disabled={state.disabled}
                    onClick={() => void install(entry, quant)}
                  >
                    {state.showIcon && <Download className="size-3.5" />}
                    {state.label}
                  </Button>
                );
              })
            )}
            {location !== null && (
              <Button
                size="sm"
                variant="ghost"
                className="max-w-72"
                title={location}
                onClick={() => reveal(location)}
                data-testid="model-location"
              >
                <FolderOpen className="size-3.5 shrink-0" />
                <span className="truncate">{location}</span>
              </Button>
            )}
            {target !== null && (
              <Button
                size="sm"
                variant="outline"
                className="ml-auto text-destructive"
                onClick={() => setConfirming(target)}
              >
                <Trash2 className="size-3.5" />
                Uninstall
              </Button>
            )}
          </div>
          <InstallError modelId={entry.modelId} />

          <section className="rounded-lg border p-4" data-testid="model-readme">
            {readme === null ? (
              <p className="text-sm text-muted-foreground">Loading README...</p>
            ) : (
              <SafeMarkdown onLinkError={(href, reason) => setError(`Could not open link ${href}: ${reason}`)}>
                {readme}
              </SafeMarkdown>
            )}
          </section>
        </div>
      </div>
      <ModelUninstallDialog
        target={confirming}
        entry={entry}
        onCancel={() => setConfirming(null)}
        onConfirm={uninstall}
      />
      {dialog}
    </div>
  );
});

export default ModelDetailScreen;

// The catalog tools the assistant asked to verify: what is missing, install
// buttons, and the chat's continuation once everything is there.
import { useEffect, useRef } from "react";
import { observer } from "mobx-react-lite";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { InstallInfoBox, InstallProgressPanel, installProgressStore, modelsStore } from "@/models";
import { readStorage, removeStorage, writeStorage } from "@/window/storage/scope";
import {
  catalogWaitingKey,
  catalogWaitingValue,
  continuationStep,
  initialContinuationMemory,
  installActionOf,
  installCategoryOf,
  type CatalogCheckItem,
  type ContinuationMemory,
  type InstallToolHandler,
  type MergedCatalogCheck,
} from "./catalogCheck";

export interface CatalogToolsCardProps {
  check: MergedCatalogCheck;
  onInstallTool?: InstallToolHandler;
  installingModelId?: string | null;
  isStreaming: boolean;
  sessionId: string;
  onAllCatalogToolsReady?: () => void;
  className?: string;
}

interface ContinuationArgs {
  ids: string[];
  availability: boolean[];
  isStreaming: boolean;
  installingModelId?: string | null;
  sessionId: string;
  onAllCatalogToolsReady?: () => void;
}

/**
 * Calls `onAllCatalogToolsReady` once per id list when every tool became
 * available after this card (or an earlier card of the session, through the
 * waiting mark) saw one missing. Reads the stores, so call it inside an observer.
 */
function useCatalogContinuation({
  ids,
  availability,
  isStreaming,
  installingModelId,
  sessionId,
  onAllCatalogToolsReady,
}: ContinuationArgs) {
  const memory = useRef<ContinuationMemory>(initialContinuationMemory);
  const idsKey = catalogWaitingValue(ids);
  const availabilityKey = availability.map((a) => (a ? "1" : "0")).join("");
  const allAvailable = availability.every(Boolean);
  const loading = modelsStore.loading;
  const installing = ids.some((id) => installProgressStore.isInstalling(id) || id === installingModelId);
  const count = ids.length;

  useEffect(() => {
    const key = sessionId.trim() === "" ? null : catalogWaitingKey(sessionId);
    const idList = idsKey === "" ? [] : idsKey.split("\0");
    const { memory: next, action } = continuationStep(memory.current, {
      hasCallback: onAllCatalogToolsReady !== undefined,
      ids: idList,
      allAvailable,
      modelsLoading: loading,
      isStreaming,
      installing,
      storedMark: key === null ? null : readStorage(key, "session"),
    });
    memory.current = next;
    if (action === "writeMark") {
      if (key !== null) writeStorage(key, idsKey, "session");
    } else if (action === "continue") {
      if (key !== null) removeStorage(key, "session");
      onAllCatalogToolsReady?.();
    }
    // availabilityKey and count stand for the per-item state behind allAvailable.
  }, [
    idsKey,
    availabilityKey,
    count,
    allAvailable,
    loading,
    isStreaming,
    installing,
    sessionId,
    onAllCatalogToolsReady,
  ]);
}

function textOf(v: unknown): string {
  return typeof v === "string" ? v : "";
}

const CatalogItemRow = observer(function CatalogItemRow({
  item,
  available,
  onInstallTool,
}: {
  item: CatalogCheckItem;
  available: boolean;
  onInstallTool?: InstallToolHandler;
}) {
  const id = item.model_id;
  const hint = textOf(item.install_hint).trim();
  const action = installActionOf(item);
  const entry = modelsStore.catalog.find((e) => e.modelId === id);
  const installing = installProgressStore.isInstalling(id);
  const actionQuantId = (item.install_action as { quant_id?: unknown } | undefined)?.quant_id;
  return (
    <li className="flex flex-col gap-2 rounded-md border bg-background p-3" data-model-id={id}>
      <div className="font-mono text-sm font-medium">{id}</div>
      {hint !== "" && <div className="text-xs text-muted-foreground">{hint}</div>}
      {available ? (
        <div className="flex flex-col gap-1">
          <Badge variant="green" size="sm">
            Installed
          </Badge>
          <p className="text-xs text-muted-foreground">
            This catalog tool is available on your system now. Send a short message so the assistant can continue.
          </p>
        </div>
      ) : (
        <>
          {entry && <InstallInfoBox entry={entry} quantId={typeof actionQuantId === "string" ? actionQuantId : null} />}
          {action && onInstallTool && (
            <Button
              size="sm"
              className="self-start"
              disabled={installing}
              onClick={() =>
                onInstallTool(id, installCategoryOf(item), {
                  quantId: action.quantId,
                  downloadUrl: action.downloadUrl,
                  fileName: action.fileName,
                })
              }
            >
              {installing ? "Installing…" : action.title}
            </Button>
          )}
          {installing && <InstallProgressPanel modelId={id} />}
        </>
      )}
    </li>
  );
});

export const CatalogToolsCard = observer(function CatalogToolsCard({
  check,
  onInstallTool,
  installingModelId,
  isStreaming,
  sessionId,
  onAllCatalogToolsReady,
  className,
}: CatalogToolsCardProps) {
  const items = check.mergedItems;
  const ids = items.map((i) => i.model_id);
  const availability = ids.map((id) => modelsStore.isCatalogToolAvailable(id));
  useCatalogContinuation({ ids, availability, isStreaming, installingModelId, sessionId, onAllCatalogToolsReady });

  const frame = cn("flex flex-col gap-2 rounded-lg border p-3 text-sm", className);

  if (items.length === 0) {
    if (check.parseFailed && check.firstRawResult.trim() !== "") {
      return (
        <div className={cn(frame, "border-destructive/50 bg-destructive/5")} role="alert">
          <div className="font-medium text-destructive">Could not read tool check result</div>
          <pre className="font-mono text-xs break-all whitespace-pre-wrap">{check.firstRawResult}</pre>
        </div>
      );
    }
    return (
      <div className={frame}>
        Catalog tools are ready — everything the assistant asked to verify is installed or detected. It can continue
        with the next steps (skills, plan, then run).
      </div>
    );
  }

  if (availability.every(Boolean)) {
    return (
      <div className={cn(frame, "border-green-500/40 bg-green-500/5")}>
        <h3 className="font-semibold">Tools are available now</h3>
        <p className="text-muted-foreground">
          These catalog tools are installed or detected on your system. The chat may continue automatically in a moment,
          or you can send a short message when you are ready.
        </p>
        <ul className="flex flex-col gap-1">
          {ids.map((id) => (
            <li key={id} className="flex items-center gap-2" data-model-id={id}>
              <span className="font-mono">{id}</span>
              <Badge variant="green" size="sm">
                Installed
              </Badge>
            </li>
          ))}
        </ul>
      </div>
    );
  }

  return (
    <section className={cn(frame, "border-amber-500/40 bg-amber-500/5")} aria-label="Installation required">
      <h3 className="font-semibold">Install these tools first</h3>
      <p className="text-muted-foreground">
        The assistant checks catalog tools before planning or running the rest of the task. Use the buttons below; when
        finished, send a short message here (the chat may also continue on its own once installs are detected).
      </p>
      <ul className="flex flex-col gap-2">
        {items.map((item, i) => (
          <CatalogItemRow key={item.model_id} item={item} available={availability[i]} onInstallTool={onInstallTool} />
        ))}
      </ul>
    </section>
  );
});

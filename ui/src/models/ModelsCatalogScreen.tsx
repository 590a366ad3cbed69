// The models list: running installs, what is installed or present, and the catalog.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { MouseEvent, ReactNode } from "react";
import { observer } from "mobx-react-lite";
import { Link } from "react-router";
import { Box, CircleX, Cpu, Download, Loader2, RotateCw, Wrench, X } from "lucide-react";
import { ErrorBanner } from "@/components/ErrorBox";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import {
  catalogSection,
  domainLabel,
  installControlStatusText,
  installedSection,
  installStatusText,
  kindLabel,
  quantButtonLabel,
  quantSizeRange,
  type CatalogEntry,
  type CatalogQuant,
  type ToolStatusEntry,
} from "./catalog";
import { CatalogDisclaimer } from "./CatalogDisclaimer";
import { installProgressStore, type InstallingEntry } from "./InstallProgressStore";
import { runInstall } from "./installProcedure";
import { modelsListUiStore } from "./ModelsListUiStore";
import { ModelsHeader } from "./ModelsHeader";
import { useModelsMode } from "./ModelsModeProvider";
import { modelsStore } from "./ModelsStore";
import { RuntimeDepSetupDialog } from "./RuntimeDepSetupDialog";
import { useStorage } from "@/window/storage/StorageContext";

/** The route of a model's detail page. */
export function modelPath(modelId: string): string {
  return `/models-mode/${encodeURIComponent(modelId)}`;
}

function KindIcon({ kind }: { kind?: string }) {
  const Icon = kind === "tool" ? Wrench : Cpu;
  return <Icon className="size-5 shrink-0 text-muted-foreground" />;
}

function Section({ title, children, testId }: { title: string; children: ReactNode; testId: string }) {
  return (
    <section className="flex flex-col gap-2" data-testid={testId}>
      <h2 className="text-sm font-semibold text-muted-foreground">{title}</h2>
      {children}
    </section>
  );
}

const cardClass =
  "flex items-center gap-3 rounded-lg border bg-card px-3 py-2.5 text-left transition-colors hover:bg-accent/50";

/** Starts an install of one quant from the models screens. */
export function useQuantInstall() {
  const { loadData } = useModelsMode();
  const [runtimeDep, setRuntimeDep] = useState<string | null>(null);
  // A failure is the model's: it shows on the Installing list, that model's card and its page
  // until it is dismissed.
  const install = useCallback(
    (entry: CatalogEntry, quant: CatalogQuant) =>
      runInstall({
        entry: { modelId: entry.modelId, modelName: entry.modelName },
        quant,
        category: entry.domain,
        onSuccess: loadData,
        onRuntimeDep: setRuntimeDep,
      }),
    [loadData],
  );
  const dialog =
    runtimeDep === null ? null : (
      <RuntimeDepSetupDialog open onOpenChange={(open) => !open && setRuntimeDep(null)} depId={runtimeDep} />
    );
  return { install, dialog };
}

/** Why the lists could not be loaded, with a way to load them again. */
export function LoadErrorNotice() {
  const { loadError, loadData } = useModelsMode();
  const [retrying, setRetrying] = useState(false);
  if (loadError === null) return null;
  const retry = async () => {
    setRetrying(true);
    try {
      await loadData();
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div className="flex flex-col items-start gap-2" data-testid="models-load-error">
      <ErrorBanner error={loadError} className="w-full" />
      <Button size="sm" variant="outline" disabled={retrying} onClick={() => void retry()}>
        <RotateCw className={retrying ? "size-3.5 animate-spin" : "size-3.5"} />
        Try again
      </Button>
    </div>
  );
}

/** Dismisses a model's install failure: the user has read it. */
function DismissButton({ modelId }: { modelId: string }) {
  const dismiss = (e: MouseEvent) => {
    // Inside a card that is a link, the click must not follow it.
    e.preventDefault();
    e.stopPropagation();
    installProgressStore.dismissFailure(modelId);
  };
  return (
    <Button size="sm" variant="ghost" className="shrink-0" onClick={dismiss} data-testid="install-error-dismiss">
      <X className="size-3.5" />
      Dismiss
    </Button>
  );
}

/** The last install failure of a model, under its card or its install buttons, until dismissed. */
export const InstallError = observer(function InstallError({ modelId }: { modelId: string }) {
  const text = installProgressStore.failureText(modelId);
  const box = useRef<HTMLDivElement>(null);
  // A failure under a card the user can see is scrolled into sight with it (a card at the
  // bottom edge would otherwise hide it).
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const card = (el.previousElementSibling ?? el).getBoundingClientRect();
    if (card.bottom > 0 && card.top < window.innerHeight) el.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  if (text === undefined) return null;
  return (
    <div ref={box} className="flex items-start gap-2" data-testid="install-error">
      <ErrorBanner error={text} className="min-w-0 flex-1" />
      <DismissButton modelId={modelId} />
    </div>
  );
});

interface EntryProps {
  entry: CatalogEntry;
  toolStatus?: ToolStatusEntry;
  onInstall: (entry: CatalogEntry, quant: CatalogQuant) => void;
}

/** The domain and kind chips of an entry. */
export function DomainKindChips({ entry }: { entry: CatalogEntry }) {
  return (
    <>
      <Badge variant="muted" size="sm">
        {domainLabel(entry.domain)}
      </Badge>
      <Badge variant="third" size="sm">
        {kindLabel(entry.kind)}
      </Badge>
    </>
  );
}

export const CatalogInstallControl = observer(function CatalogInstallControl({
  entry,
  toolStatus,
  onInstall,
}: EntryProps) {
  const progress = installProgressStore.getInstallProgress(entry.modelId);
  if (progress) {
    return (
      <span className="flex items-center gap-1.5 text-xs text-muted-foreground" data-testid="install-control-status">
        <Loader2 className="size-3.5 animate-spin" />
        {installControlStatusText(progress)}
      </span>
    );
  }
  if (entry.quants.length === 0) {
    const hint = toolStatus?.installHint ?? "";
    return (
      <span className="max-w-48 truncate text-xs text-muted-foreground" title={hint || undefined}>
        {hint === "" ? "—" : `Install: ${hint}`}
      </span>
    );
  }
  const click = (quant: CatalogQuant) => (e: MouseEvent) => {
    // The card around the control is a link; the button must not follow it.
    e.preventDefault();
    e.stopPropagation();
    onInstall(entry, quant);
  };
  return (
    <span className="flex flex-wrap justify-end gap-1">
      {entry.quants.map((quant, i) => (
        <Button key={`${quant.quantId}-${i}`} size="sm" variant="outline" onClick={click(quant)}>
          <Download className="size-3.5" />
          {quantButtonLabel(quant)}
        </Button>
      ))}
    </span>
  );
});

const CatalogCard = memo(function CatalogCard({ entry, toolStatus, onInstall }: EntryProps) {
  const size = quantSizeRange(entry.quants);
  return (
    <Link to={modelPath(entry.modelId)} className={cardClass} data-testid="catalog-card" data-model-id={entry.modelId}>
      <KindIcon kind={entry.kind} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="truncate text-sm font-medium">{entry.modelName}</span>
        {entry.description !== "" && (
          <span className="line-clamp-2 text-xs text-muted-foreground">{entry.description}</span>
        )}
        <span className="flex gap-1">
          <DomainKindChips entry={entry} />
        </span>
      </div>
      <div className="flex shrink-0 flex-col items-end gap-1">
        {size !== "" && <span className="text-xs text-muted-foreground">{size}</span>}
        <CatalogInstallControl entry={entry} toolStatus={toolStatus} onInstall={onInstall} />
      </div>
    </Link>
  );
});

/**
 * The catalog cards; only those near the visible part of the column are drawn,
 * so a long catalog opens and filters quickly.
 */
function CatalogCards({
  entries,
  statusById,
  onInstall,
  scroller,
}: {
  entries: CatalogEntry[];
  statusById: Map<string, ToolStatusEntry>;
  onInstall: (entry: CatalogEntry, quant: CatalogQuant) => void;
  scroller: HTMLDivElement | null;
}) {
  const list = useRef<HTMLDivElement>(null);
  const [offset, setOffset] = useState(0);
  // Where the list starts inside the scrolling column (the sections above it
  // change height as installs come and go), measured after every drawing.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- set only when it moved
  useLayoutEffect(() => {
    const el = list.current;
    const column = scroller;
    if (!el || !column) return;
    const top = el.getBoundingClientRect().top - column.getBoundingClientRect().top + column.scrollTop;
    if (Math.abs(top - offset) >= 1) setOffset(top);
  });
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller,
    estimateSize: () => 96,
    overscan: 6,
    gap: 8,
    scrollMargin: offset,
    getItemKey: (i) => entries[i].modelId,
  });
  return (
    <div ref={list} className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((item) => {
        const entry = entries[item.index];
        return (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className="absolute top-0 left-0 flex w-full flex-col gap-1"
            style={{ transform: `translateY(${item.start - offset}px)` }}
          >
            <CatalogCard entry={entry} toolStatus={statusById.get(entry.modelId)} onInstall={onInstall} />
            <InstallError modelId={entry.modelId} />
          </div>
        );
      })}
    </div>
  );
}

/**
 * Keeps what the user looks at in place when the sections above it change height while the
 * list is scrolled past them (an install that starts, ends or fails): the list moves with them.
 */
function useKeptPlace(scroller: HTMLDivElement | null) {
  const lastTop = useRef<number | null>(null);
  useLayoutEffect(() => {
    const anchor = scroller?.querySelector("[data-testid=installed-section]");
    if (!scroller || !anchor) return;
    const top = anchor.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const before = lastTop.current;
    lastTop.current = top;
    if (before !== null && top !== before && before <= scroller.scrollTop) scroller.scrollTop += top - before;
  });
}

/**
 * Installs under way, then those that failed: a failure stays at the top of the list until
 * it is dismissed, wherever its model's card is.
 */
const InstallingSection = observer(function InstallingSection({
  catalog,
  scroller,
}: {
  catalog: CatalogEntry[];
  scroller: HTMLDivElement | null;
}) {
  const installing = installProgressStore.installing;
  const failed = installProgressStore.failed;
  useKeptPlace(scroller);
  if (installing.length === 0 && failed.length === 0) return null;
  const nameOf = (p: InstallingEntry) =>
    p.modelName || catalog.find((e) => e.modelId === p.modelId)?.modelName || p.modelId;
  return (
    <Section title="Installing" testId="installing-section">
      {failed.map((f) => (
        <Link
          key={`failed:${f.modelId}`}
          to={modelPath(f.modelId)}
          className={cn(cardClass, "items-start border-destructive/40")}
          data-testid="install-failed-card"
        >
          <CircleX className="size-5 shrink-0 text-destructive" />
          <div className="flex min-w-0 flex-1 flex-col gap-0.5">
            <span className="truncate text-sm font-medium">{nameOf(f)}</span>
            <span
              className="text-xs break-words whitespace-pre-wrap text-destructive"
              role="alert"
              data-testid="install-failed-text"
            >
              Install failed: {f.text}
            </span>
          </div>
          <DismissButton modelId={f.modelId} />
        </Link>
      ))}
      {installing.map((p) => {
        const name = nameOf(p);
        return (
          <Link key={p.modelId} to={modelPath(p.modelId)} className={cardClass} data-testid="installing-card">
            <Loader2 className="size-5 shrink-0 animate-spin text-muted-foreground" />
            <span className="min-w-0 flex-1 truncate text-sm font-medium">{name}</span>
            <span className="text-xs text-muted-foreground" data-testid="installing-status">
              {installStatusText(p)}
            </span>
          </Link>
        );
      })}
    </Section>
  );
});

export const ModelsCatalogScreen = observer(function ModelsCatalogScreen() {
  const { catalog, installed, toolStatuses, loading, loadError, error } = useModelsMode();
  const { install, dialog } = useQuantInstall();
  const filter = modelsListUiStore.domainFilter;
  const query = modelsListUiStore.searchQuery;
  const scroller = useRef<HTMLDivElement | null>(null);
  // The column as state too: the list inside it needs the element once it exists.
  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);
  const scrollRef = useCallback((el: HTMLDivElement | null) => {
    scroller.current = el;
    setScrollEl(el);
  }, []);
  const restored = useRef(false);
  const { storagePathForBackend } = useStorage();

  // The window-wide model data (chat, files) follows the list's visits and the
  // window's folder; it waits for the list's own first load, which it would
  // otherwise only slow down.
  const loadedFor = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (loading || loadedFor.current === storagePathForBackend) return;
    loadedFor.current = storagePathForBackend;
    void modelsStore.load();
  }, [loading, storagePathForBackend]);

  // Back to the remembered place once the lists are there; written while
  // scrolling (at most every 200 ms) and when the screen is left.
  useEffect(() => {
    if (loading || restored.current) return;
    restored.current = true;
    const frame = requestAnimationFrame(() => {
      if (scroller.current) scroller.current.scrollTop = modelsListUiStore.listScrollTop;
    });
    return () => cancelAnimationFrame(frame);
  }, [loading]);
  useEffect(() => () => modelsListUiStore.flushScrollPersist(), []);

  const installedPart = useMemo(
    () => installedSection({ catalog, installed, toolStatuses, filter, query }),
    [catalog, installed, toolStatuses, filter, query],
  );
  const catalogPart = useMemo(
    () => catalogSection({ catalog, installed, toolStatuses, filter, query }),
    [catalog, installed, toolStatuses, filter, query],
  );
  const statusById = useMemo(() => new Map(toolStatuses.map((s) => [s.modelId, s])), [toolStatuses]);

  if (loading) {
    return <div className="p-6 text-sm text-muted-foreground">Loading models...</div>;
  }
  return (
    <div className="flex h-full flex-col" data-testid="models-catalog-screen">
      <ModelsHeader />
      <div
        ref={scrollRef}
        className="min-h-0 flex-1 overflow-y-auto"
        data-testid="models-scroll"
        onScroll={(e) => modelsListUiStore.setListScrollTop(e.currentTarget.scrollTop)}
      >
        <div className="mx-auto flex w-full max-w-[800px] flex-col gap-6 px-4 py-4">
          <CatalogDisclaimer />
          <LoadErrorNotice />
          <ErrorBanner error={error} />
          <InstallingSection catalog={catalog} scroller={scrollEl} />
          <Section title="Installed" testId="installed-section">
            {installedPart.emptyText !== null && (
              <p className="text-sm text-muted-foreground">{installedPart.emptyText}</p>
            )}
            {installedPart.tools.map((t) => (
              <Link
                key={`tool:${t.modelId}`}
                to={modelPath(t.modelId)}
                className={cardClass}
                data-testid="installed-card"
              >
                <Wrench className="size-5 shrink-0 text-muted-foreground" />
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate text-sm font-medium">{t.name}</span>
                  <span className="line-clamp-2 text-xs text-muted-foreground">{t.description}</span>
                </div>
                {t.sizeText !== "" && <span className="text-xs text-muted-foreground">{t.sizeText}</span>}
                <Badge variant="green" size="sm">
                  Installed
                </Badge>
              </Link>
            ))}
            {installedPart.models.map((m) => (
              <Link key={m.key} to={modelPath(m.modelId)} className={cardClass} data-testid="installed-card">
                {m.isTool ? (
                  <Wrench className="size-5 shrink-0 text-muted-foreground" />
                ) : (
                  <Box className="size-5 shrink-0 text-muted-foreground" />
                )}
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate text-sm font-medium">{m.title}</span>
                  <span className="line-clamp-2 text-xs text-muted-foreground">{m.description}</span>
                </div>
                <Badge variant="muted" size="sm">
                  Installed
                </Badge>
              </Link>
            ))}
          </Section>
          <Section title="Catalog" testId="catalog-section">
            {/* A catalog that could not be loaded is explained above, not called empty. */}
            {catalogPart.emptyText !== null && (loadError === null || catalog.length > 0) && (
              <p className="text-sm text-muted-foreground">{catalogPart.emptyText}</p>
            )}
            <CatalogCards
              entries={catalogPart.entries}
              statusById={statusById}
              onInstall={install}
              scroller={scrollEl}
            />
          </Section>
          <CatalogDisclaimer />
        </div>
      </div>
      {dialog}
    </div>
  );
});

export default ModelsCatalogScreen;

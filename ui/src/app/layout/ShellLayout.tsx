// The frame of every screen: the header bar above the matched route.
import { Suspense, useCallback, useEffect, useState } from "react";
import type { MouseEvent } from "react";
import { observer } from "mobx-react-lite";
import { NavLink, Outlet, useLocation, useNavigate } from "react-router";
import {
  CircleX,
  Cpu,
  Download,
  Ellipsis,
  FileText,
  Folder,
  Loader2,
  Package,
  PanelRight,
  Scale,
  Settings,
} from "lucide-react";
import { isInsideShell } from "@/platform/bridge";
import { packageManagersDetect, sessionStoreList } from "@/platform/commands";
import { saveWindowState, setWebviewZoom, startDragging, StateFlags } from "@/platform/window";
import { takeTrayFoldersWith, useStorage } from "@/window/storage/StorageContext";
import { belongsToSection, routerPersistStore } from "@/window/router/RouterPersistStore";
import { installProgressStore } from "@/models/InstallProgressStore";
import { modelRunsStore } from "@/models/ModelRunsStore";
import { cliRunStore } from "@/chat/CliRunStore";
import { fileModeStore } from "@/files/FileModeStore";
import { fileSelectionStore } from "@/files/FileSelectionStore";
import { changeBasisFolder, chooseBasisFolder } from "@/files/fileOperations";
import { Button } from "@/components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { cn } from "@/lib/utils";
import {
  chatToggleState,
  chatToolOutput,
  chatToolTitle,
  installingBadgeText,
  lastLines,
  latestSession,
  runningOperationsCount,
  type SessionSummary,
  zoomActionFor,
} from "./headerLogic";

const navClass = ({ isActive }: { isActive: boolean }) =>
  cn(
    "flex h-7 items-center gap-1.5 rounded-md px-2.5 text-sm text-muted-foreground hover:bg-accent hover:text-foreground",
    isActive && "bg-background text-foreground shadow-sm",
  );

function useZoomKeys() {
  useEffect(() => {
    if (!isInsideShell()) return;
    setWebviewZoom(routerPersistStore.webviewZoomScale).catch(() => {});
    const onKey = (e: KeyboardEvent) => {
      const action = zoomActionFor(e);
      if (action === null) return;
      e.preventDefault();
      if (action === "in") routerPersistStore.zoomWebviewIn();
      else if (action === "out") routerPersistStore.zoomWebviewOut();
      else routerPersistStore.resetWebviewZoom();
      setWebviewZoom(routerPersistStore.webviewZoomScale).catch(() => {});
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}

// A folder chosen in the tray replaces the Files screen's shown file as the other ways do: unsaved
// edits are dropped only when the user agrees first.
function useTrayFolderChoice() {
  useEffect(
    () =>
      takeTrayFoldersWith(
        (folder, take) =>
          void changeBasisFolder({ store: fileModeStore, selection: fileSelectionStore, setBasisFolder: take }, folder),
      ),
    [],
  );
}

function useGeometrySaving() {
  useEffect(() => {
    if (!isInsideShell()) return;
    const save = () => saveWindowState(StateFlags.ALL).catch(() => {});
    const onVisibility = () => {
      if (document.visibilityState === "hidden") save();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("beforeunload", save);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("beforeunload", save);
    };
  }, []);
}

const FilesLink = observer(function FilesLink() {
  const { pathname } = useLocation();
  return (
    <NavLink
      to={routerPersistStore.linkFor("file-mode")}
      className={() => navClass({ isActive: belongsToSection("file-mode", pathname) })}
    >
      <FileText className="size-4" />
      Files
    </NavLink>
  );
});

export const ModelsNavLink = observer(function ModelsNavLink() {
  const { pathname } = useLocation();
  const badge = installingBadgeText(installProgressStore.installing);
  const failed = installProgressStore.failed.length;
  return (
    <NavLink
      to={routerPersistStore.linkFor("models-mode")}
      className={() => navClass({ isActive: belongsToSection("models-mode", pathname) })}
    >
      <Cpu className="size-4" />
      Models
      {badge !== null && (
        <span
          className="ml-1 flex max-w-[120px] items-center gap-1 truncate rounded-full bg-primary/10 px-1.5 text-xs text-primary"
          title={badge}
          data-testid="installing-badge"
        >
          <Loader2 className="size-3 shrink-0 animate-spin" />
          <span className="truncate">{badge}</span>
        </span>
      )}
      {badge === null && failed > 0 && (
        <span
          className="ml-1 flex items-center gap-1 rounded-full bg-destructive/10 px-1.5 text-xs text-destructive"
          title="An install failed; the Models screen says why."
          data-testid="install-failed-badge"
        >
          <CircleX className="size-3 shrink-0" />
          {failed === 1 ? "Install failed" : `${failed} installs failed`}
        </span>
      )}
    </NavLink>
  );
});

export function InstallHomebrewButton() {
  const [show, setShow] = useState(false);
  useEffect(() => {
    let live = true;
    packageManagersDetect()
      .then((rows) => {
        const brew = Array.isArray(rows) ? rows.find((r) => r.id === "homebrew") : undefined;
        if (live) setShow(brew !== undefined && brew.installed === false);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  if (!show) return null;
  return (
    <NavLink
      to="/brew-install"
      title="Install Homebrew (package installer)"
      className="flex h-7 items-center gap-1.5 rounded-md px-2 text-sm text-amber-600 hover:bg-amber-500/10 dark:text-amber-400"
    >
      <Download className="size-4" />
      Install Homebrew
    </NavLink>
  );
}

export const ChatPanelToggle = observer(function ChatPanelToggle() {
  const { pathname } = useLocation();
  const { storagePathForBackend } = useStorage();
  const inFiles = belongsToSection("file-mode", pathname);
  const sidePanel = fileModeStore.chatSidePanel;
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (!inFiles || storagePathForBackend === null) {
      setSessions([]);
      setLoading(false);
      return;
    }
    let current = true;
    setLoading(true);
    sessionStoreList(storagePathForBackend)
      .then((list) => current && setSessions(Array.isArray(list) ? list : []))
      .catch(() => current && setSessions([]))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [inFiles, storagePathForBackend, sidePanel?.sessionId]);

  if (!inFiles || fileModeStore.fileContentTab !== "chat") return null;
  const state = chatToggleState({
    hasSidePanel: sidePanel !== null,
    open: fileModeStore.chatSidePanelOpen,
    loading,
    sessions,
  });
  const onClick = () => {
    if (fileModeStore.chatSidePanel) {
      fileModeStore.toggleChatSidePanelOpen();
      return;
    }
    const latest = latestSession(sessions);
    if (latest) {
      fileModeStore.setChatSidePanel({
        sessionId: latest.id,
        title: latest.title ? latest.title : latest.id,
      });
    }
  };
  return (
    <Button
      variant="ghost"
      size="icon"
      className={cn("size-7", state.pressed && "bg-accent")}
      disabled={!state.enabled}
      aria-pressed={state.pressed}
      title={state.tooltip}
      aria-label={state.tooltip}
      onClick={onClick}
    >
      <PanelRight />
    </Button>
  );
});

export const RunningOperationsList = observer(function RunningOperationsList() {
  const runs = modelRunsStore.runs
    .filter((r) => r.status === "running")
    .slice()
    .sort((a, b) => b.startedAt - a.startedAt);
  const live = cliRunStore.liveToolLog;
  const output = live ? chatToolOutput(live) : null;
  return (
    <div className="flex flex-col gap-2">
      <div className="text-sm font-semibold">Execution status</div>
      {runs.map((run) => {
        const lines = lastLines(run.progress.join("\n"), 5).join("\n");
        return (
          <div key={run.runId} aria-label={`Model run ${run.modelId}`} className="rounded-md border p-2">
            <div className="flex items-center gap-2 text-xs">
              <Loader2 className="size-3 animate-spin" />
              <span className="text-muted-foreground">Activity</span>
              <span className="truncate font-mono">{run.modelId}</span>
            </div>
            <div className="mt-1 flex h-20 flex-col justify-end overflow-hidden whitespace-pre-wrap font-mono text-xs">
              {lines.trim() === "" ? <i className="text-muted-foreground">Waiting for output…</i> : lines}
            </div>
          </div>
        );
      })}
      {live && (
        <div aria-label="Chat tool CLI activity" className="rounded-md border p-2">
          <div className="flex items-center gap-2 text-xs">
            <Loader2 className="size-3 animate-spin" />
            <span className="text-muted-foreground">Activity</span>
            <span className="truncate font-mono">{chatToolTitle(live)}</span>
          </div>
          {output !== null && (
            <pre className="mt-1 overflow-hidden whitespace-pre-wrap font-mono text-xs">{output}</pre>
          )}
        </div>
      )}
    </div>
  );
});

export const RunningOperationsButton = observer(function RunningOperationsButton() {
  const count = runningOperationsCount(modelRunsStore.runs, cliRunStore.liveToolLog);
  if (count <= 0) return null;
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button
          variant="ghost"
          size="sm"
          className="h-7 gap-1 px-2"
          title="Execution in progress — click for details"
          aria-label={`${count} operation(s) in progress`}
        >
          <Loader2 className="animate-spin" />
          {count}
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" sideOffset={6} className="w-96">
        <RunningOperationsList />
      </PopoverContent>
    </Popover>
  );
});

export function MoreOptionsMenu() {
  const { basisFolder, setBasisFolder } = useStorage();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  // The Files screen's own choice: it asks first when the shown file has unsaved edits.
  const chooseFolder = useCallback(async () => {
    const folder = await chooseBasisFolder({
      store: fileModeStore,
      selection: fileSelectionStore,
      basisFolder,
      setBasisFolder,
    });
    if (folder !== null && !pathname.startsWith("/file-mode")) navigate(routerPersistStore.linkFor("file-mode"));
  }, [basisFolder, navigate, pathname, setBasisFolder]);
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="icon" className="size-7" title="More options" aria-label="More options">
          <Ellipsis />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        <DropdownMenuItem onSelect={() => void chooseFolder()}>
          <Folder />
          {basisFolder === null ? "Select Folder" : "Change Folder"}
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={() => navigate("/settings")}>
          <Settings />
          Settings
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={() => navigate("/catalog-license-notice")}>
          <Scale />
          Open source license notice
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={() => navigate("/package-managers")}>
          <Package />
          Package installers
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

// The header bar moves the window when dragged, except on its controls.
function onHeaderMouseDown(e: MouseEvent<HTMLElement>) {
  if (e.button !== 0 || !isInsideShell()) return;
  const target = e.target as HTMLElement;
  if (target.closest("a,button,input,select,textarea,[role=button],[role=menuitem]")) return;
  startDragging().catch(() => {});
}

export function ShellLayout() {
  const { pathname } = useLocation();
  useEffect(() => {
    routerPersistStore.syncPathname(pathname);
  }, [pathname]);
  useZoomKeys();
  useGeometrySaving();
  useTrayFolderChoice();
  return (
    <div className="flex h-screen flex-col overflow-hidden">
      <header
        className="flex h-10 shrink-0 select-none items-center justify-between border-b bg-muted pr-2 pl-[72px]"
        onMouseDown={onHeaderMouseDown}
        data-testid="shell-header"
      >
        <nav className="flex items-center gap-1">
          <FilesLink />
          <ModelsNavLink />
        </nav>
        <div className="flex items-center gap-1">
          <InstallHomebrewButton />
          <ChatPanelToggle />
          <RunningOperationsButton />
          <MoreOptionsMenu />
        </div>
      </header>
      <main className="min-h-0 flex-1 overflow-hidden">
        <Suspense fallback={null}>
          <Outlet />
        </Suspense>
      </main>
    </div>
  );
}

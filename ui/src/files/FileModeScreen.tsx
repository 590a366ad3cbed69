// The Files screen: the basis folder's tree at the left, the selection at the right, the
// status line, and the chat beside the file.
import { useCallback, useEffect, useMemo, useState } from "react";
import { reaction } from "mobx";
import { observer } from "mobx-react-lite";
import { FolderOpen } from "lucide-react";
import { ChatSidePanel } from "@/chat";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { modelsStore, RuntimeDepSetupDialog } from "@/models";
import { watch } from "@/platform/fs";
import { PersistentResizablePanel } from "@/components/panels/PersistentResizablePanel";
import { useStorage } from "@/window/storage/StorageContext";
import {
  chooseBasisFolder,
  createFile,
  createFolder,
  followBasisFolder,
  onDiskChange,
  refreshTree,
  renameFile,
  type FilesContext,
} from "./fileOperations";
import { fileModeStore } from "./FileModeStore";
import { fileSelectionStore } from "./FileSelectionStore";
import { FileTreePanel } from "./FileTreePanel";
import { FileSelectionView } from "./selection/FileSelectionView";
import { mayLeaveFile, openEditorForSelection } from "./selection/editing";
import { runtimeDepPrompt } from "./panel/panelLogic";
import { loadChildren } from "./tree";
import { useOpenPathInFileMode } from "./useOpenPathInFileMode";

export const DISK_WATCH_DELAY_MS = 2000;

/** Watches the basis folder while it is set; a watch whose start completes late is stopped too. */
function useDiskWatch(basisFolder: string | null) {
  useEffect(() => {
    if (basisFolder === null) return;
    let ended = false;
    let stop: (() => Promise<void>) | null = null;
    watch(basisFolder, () => void onDiskChange(fileModeStore), { delayMs: DISK_WATCH_DELAY_MS })
      .then((stopWatch) => {
        if (ended) stopWatch().catch(() => {});
        else stop = stopWatch;
      })
      .catch(() => {});
    return () => {
      ended = true;
      stop?.().catch(() => {});
    };
  }, [basisFolder]);
}

const EmptyScreen = ({ onChoose }: { onChoose: () => void }) => (
  <div className="flex h-full items-center justify-center p-8">
    <div
      role="button"
      tabIndex={0}
      onClick={onChoose}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && onChoose()}
      className="flex w-full max-w-md cursor-pointer flex-col items-center gap-3 rounded-lg border-2 border-dashed p-10 text-center hover:bg-muted/50"
      data-testid="files-empty"
    >
      <FolderOpen className="size-10 text-muted-foreground" />
      <h2 className="text-lg font-semibold">No folder selected</h2>
      <p className="text-sm text-muted-foreground">Please select a folder to browse files</p>
      <Button
        onClick={(e) => {
          e.stopPropagation();
          onChoose();
        }}
      >
        Select Folder
      </Button>
    </div>
  </div>
);

const StatusLine = observer(function StatusLine() {
  if (fileModeStore.statusMessage === "") return null;
  return (
    <div
      role="status"
      data-testid="files-status"
      className={cn(
        "pointer-events-none fixed bottom-4 left-1/2 z-50 -translate-x-1/2 rounded-md border bg-background px-3 py-1.5 text-sm shadow",
        fileModeStore.statusError && "border-destructive text-destructive",
      )}
    >
      {fileModeStore.statusMessage}
    </div>
  );
});

const SidePanel = observer(function SidePanel({ onOutputPathClick }: { onOutputPathClick: (path: string) => void }) {
  const panel = fileModeStore.chatSidePanel;
  // A session made or chosen in the panel's switcher replaces the panel, switcher and all: the
  // keyboard goes on in the new panel's message box.
  const [switchedTo, setSwitchedTo] = useState<string | null>(null);
  if (fileModeStore.fileContentTab !== "chat" || panel === null || !fileModeStore.chatSidePanelOpen) return null;
  return (
    <ChatSidePanel
      key={panel.sessionId}
      open
      title={panel.title}
      sessionId={panel.sessionId}
      initialPendingContent={panel.pendingContent}
      onConsumeInitialPendingContent={fileModeStore.consumeChatSidePanelPending}
      onClose={fileModeStore.clearChatSidePanel}
      onSwitchSession={(next) => {
        setSwitchedTo(next.sessionId);
        fileModeStore.setChatSidePanel(next);
      }}
      onOutputPathClick={onOutputPathClick}
      focusComposer={switchedTo === panel.sessionId}
    />
  );
});

/** The setup of a runtime dependency a run asked for. */
const RuntimeDepDialog = observer(function RuntimeDepDialog() {
  const depId = runtimeDepPrompt.depId;
  if (depId === null) return null;
  return <RuntimeDepSetupDialog open depId={depId} onOpenChange={(open) => !open && runtimeDepPrompt.close()} />;
});

export const FileModeScreen = observer(function FileModeScreen() {
  const { basisFolder, setBasisFolder, storagePathForBackend } = useStorage();
  const openPath = useOpenPathInFileMode();
  // The same handler from one drawing to the next, so that the chat beside the file does not
  // draw its messages again whenever this screen is drawn.
  const onOutputPathClick = useCallback((path: string) => void openPath(path), [openPath]);
  const ctx: FilesContext = useMemo(
    () => ({ store: fileModeStore, selection: fileSelectionStore, basisFolder }),
    [basisFolder],
  );

  useEffect(() => {
    void followBasisFolder(ctx);
  }, [ctx]);
  useDiskWatch(basisFolder);

  useEffect(() => {
    if (storagePathForBackend !== null) void modelsStore.load();
  }, [storagePathForBackend]);

  // The tool chosen for one file does not carry over to the next.
  useEffect(
    () =>
      reaction(
        () => fileModeStore.selectedFile,
        () => fileModeStore.setRunPanelSelectedModelId(null),
      ),
    [],
  );

  const expandedKey = fileModeStore.treeExpandedPaths.join("\0");
  const expandedPaths = useMemo(() => new Set(expandedKey === "" ? [] : expandedKey.split("\0")), [expandedKey]);

  const choose = () => void chooseBasisFolder({ ...ctx, setBasisFolder });

  if (basisFolder === null) {
    return (
      <>
        <EmptyScreen onChoose={choose} />
        <StatusLine />
      </>
    );
  }

  const tree = fileModeStore.fileTree;
  return (
    <div className="flex h-full min-h-0" data-testid="file-mode-screen">
      {tree !== null && (
        <PersistentResizablePanel
          storeKey="file-mode-filetree"
          size={300}
          minSize={200}
          maxSize={600}
          className="border-r"
        >
          <FileTreePanel
            fileTree={tree}
            folderGone={fileModeStore.folderGone}
            expandedPaths={expandedPaths}
            onToggleExpand={fileModeStore.toggleTreeExpandedPath}
            onSelectFile={async (path) => {
              const shown = fileModeStore.selectedFile;
              // Nothing to lose: shown in the same update as the selection, so drawn once.
              if (path !== shown && !fileModeStore.hasUnsavedChanges) {
                fileModeStore.showFile(path);
                return;
              }
              if (!(await mayLeaveFile(path))) {
                if (shown !== null) fileSelectionStore.setSelection([shown]);
                return;
              }
              if (path !== shown) fileModeStore.showFile(path);
            }}
            onOpenFile={() => void openEditorForSelection()}
            onLoadChildren={loadChildren}
            onError={fileModeStore.showTimedError}
            onRefresh={() => refreshTree(ctx)}
            onNewFolder={(name, folder) => createFolder(ctx, name, folder)}
            onNewFile={(folder) => createFile(ctx, folder)}
            onRenameFile={(oldPath, name) => renameFile(ctx, oldPath, name)}
            onClearSelection={async () => {
              const shown = fileModeStore.selectedFile;
              if (!(await mayLeaveFile(null))) {
                if (shown !== null) fileSelectionStore.setSelection([shown]);
                return;
              }
              fileModeStore.showFile(null);
            }}
          />
        </PersistentResizablePanel>
      )}
      <div className="min-h-0 min-w-0 flex-1" data-testid="file-selection-area">
        <FileSelectionView />
      </div>
      <SidePanel onOutputPathClick={onOutputPathClick} />
      <StatusLine />
      <RuntimeDepDialog />
    </div>
  );
});

export default FileModeScreen;

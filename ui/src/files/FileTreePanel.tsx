// The folder tree of the Files screen: header buttons, rows, menus, the new-folder dialog and
// the trash confirmation. Long folders are drawn a screenful at a time.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { KeyboardEvent, MouseEvent } from "react";
import { observer } from "mobx-react-lite";
import { useVirtualizer } from "@tanstack/react-virtual";
import { FilePlus, FolderOpen, FolderPlus, RefreshCw } from "lucide-react";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from "@/components/ui/context-menu";
import { errorText } from "@/lib/format";
import { openFileWithDefaultApp, revealInFinder } from "@/platform/commands";
import { moveItemsToTrash, trashItems, trashTitle } from "./fileOperations";
import { fileSelectionStore } from "./FileSelectionStore";
import {
  FileTreeRow,
  REVEAL_FAILED,
  REVEAL_LABEL,
  ROW_HEIGHT_PX,
  TreeRowMenuItems,
  type TreeRowActions,
} from "./FileTreeRow";
import { NewFolderDialog } from "./NewFolderDialog";
import { actInProject } from "./selection/overwritePrompt";
import type { FileTreeNode } from "./tree";
import { visibleRows } from "./treeRows";

export interface FileTreePanelProps {
  fileTree: FileTreeNode;
  expandedPaths: ReadonlySet<string>;
  onToggleExpand: (path: string) => void;
  onSelectFile: (path: string, content: string) => void | Promise<void>;
  onOpenFile: (path: string) => void;
  /** Lists an unloaded folder into its node; the expansion that follows draws it. */
  onLoadChildren: (node: FileTreeNode) => Promise<void>;
  onError: (text: string) => void;
  onRefresh: () => void | Promise<void>;
  onNewFolder: (name: string, folder?: string) => Promise<void>;
  onNewFile: (folder?: string) => void | Promise<void>;
  onRenameFile: (oldPath: string, newName: string) => Promise<void>;
  onClearSelection: () => void | Promise<void>;
  /** The folder is not on disk any more: the panel says so in place of the rows. */
  folderGone?: boolean;
}

export const FOLDER_GONE_TEXT = "This folder is gone: it was moved or removed. Its files show again once it is back.";

interface TrashRequest {
  node: FileTreeNode;
  items: string[];
}

/** Shows `path` in the file manager, kept in `project` unless the person agrees; failures go to `onError`. */
function revealInProject(path: string, project: string, onError: (text: string) => void): Promise<unknown> {
  return actInProject("reveal", path, project, (where) => revealInFinder(path, where)).catch((e) =>
    onError(`${REVEAL_FAILED}${errorText(e)}`),
  );
}

export const FileTreePanel = observer(function FileTreePanel({
  fileTree,
  expandedPaths,
  onToggleExpand,
  onSelectFile,
  onOpenFile,
  onLoadChildren,
  onError,
  onRefresh,
  onNewFolder,
  onNewFile,
  onRenameFile,
  onClearSelection,
  folderGone = false,
}: FileTreePanelProps) {
  const [newFolderOpen, setNewFolderOpen] = useState(false);
  // Undefined: the default target.
  const [newFolderTarget, setNewFolderTarget] = useState<string | undefined>(undefined);
  const [trash, setTrash] = useState<TrashRequest | null>(null);
  const [trashing, setTrashing] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    fileSelectionStore.setFileTree(fileTree);
  }, [fileTree]);

  const rows = useMemo(() => visibleRows(fileTree, expandedPaths), [fileTree, expandedPaths]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT_PX,
    // Rows beyond the view are drawn only a few at a time: a folder opens as fast whatever its size.
    overscan: 4,
    getItemKey: (i) => rows[i].node.path,
  });

  // The row being renamed is scrolled into view, so that its name box exists and takes the focus.
  const renamingPath = fileSelectionStore.renamingPath;
  useEffect(() => {
    if (renamingPath === null) return;
    const index = rows.findIndex((r) => r.node.path === renamingPath);
    if (index >= 0) virtualizer.scrollToIndex(index, { align: "auto" });
  }, [renamingPath, rows, virtualizer]);

  const openNewFolder = (target?: string) => {
    setNewFolderTarget(target);
    setNewFolderOpen(true);
  };

  const onFolderClick = useCallback(
    async (node: FileTreeNode) => {
      if (!node.loaded) {
        try {
          await onLoadChildren(node);
        } catch (e) {
          onError(`Failed to read directory: ${errorText(e)}`);
          return;
        }
      }
      onToggleExpand(node.path);
      fileSelectionStore.selectFolder(node.path);
    },
    [onLoadChildren, onError, onToggleExpand],
  );

  const onFileClick = useCallback(
    (path: string, e: MouseEvent) => {
      const toggle = e.ctrlKey || e.metaKey;
      fileSelectionStore.selectFile(path, { shift: e.shiftKey, ctrl: toggle, meta: toggle });
      onSelectFile(fileSelectionStore.primaryFile ?? path, "");
    },
    [onSelectFile],
  );

  // Keyboard: one row is tabbable; arrows move between rows, Enter opens a file in the editor
  // (a folder opens or closes), Space shows it, Right and Left open and close a folder.
  const [activePath, setActivePath] = useState<string | null>(null);
  const focusPending = useRef<string | null>(null);
  const rowElement = (path: string) =>
    scroller.current?.querySelector<HTMLElement>(`[data-testid=file-tree-row][data-path="${CSS.escape(path)}"]`) ??
    null;
  const activeIndex = Math.max(
    0,
    rows.findIndex((r) => r.node.path === (activePath ?? fileSelectionStore.primaryFile)),
  );
  useLayoutEffect(() => {
    const path = focusPending.current;
    if (path === null) return;
    const el = rowElement(path);
    if (el) {
      focusPending.current = null;
      el.focus();
    }
  });
  const moveTo = (index: number) => {
    const target = rows[Math.min(Math.max(index, 0), rows.length - 1)];
    if (target === undefined) return;
    setActivePath(target.node.path);
    focusPending.current = target.node.path;
    virtualizer.scrollToIndex(rows.indexOf(target), { align: "auto" });
  };
  const showByKey = async (path: string, open: boolean) => {
    fileSelectionStore.selectFile(path);
    await onSelectFile(path, "");
    if (open && fileSelectionStore.primaryFile === path) onOpenFile(path);
  };
  const onTreeKeyDown = (e: KeyboardEvent) => {
    const rowEl = (e.target as HTMLElement).closest<HTMLElement>("[data-testid=file-tree-row]");
    const index = rowEl === null ? -1 : rows.findIndex((r) => r.node.path === rowEl.dataset.path);
    const row = rows[index];
    if (row === undefined) return;
    const { node, expanded } = row;
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    switch (e.key) {
      case "ArrowDown":
        handled();
        return moveTo(index + 1);
      case "ArrowUp":
        handled();
        return moveTo(index - 1);
      case "Home":
        handled();
        return moveTo(0);
      case "End":
        handled();
        return moveTo(rows.length - 1);
      case "ArrowRight":
      case "ArrowLeft":
        if (node.isDirectory && expanded === (e.key === "ArrowLeft")) {
          handled();
          void onFolderClick(node);
        }
        return;
      case "Enter":
      case " ":
        handled();
        if (node.isDirectory) void onFolderClick(node);
        else void showByKey(node.path, e.key === "Enter");
        return;
    }
  };

  const onBackgroundClick = (e: MouseEvent) => {
    if (e.target !== e.currentTarget) return;
    fileSelectionStore.clearSelection();
    void onClearSelection();
  };

  const confirmTrash = async () => {
    if (trash === null) return;
    setTrashing(true);
    try {
      // Declining to follow a link out of the project stops there, as a finished move does.
      await moveItemsToTrash(trash.items, fileTree.path);
      setTrash(null);
      fileSelectionStore.clearSelection();
      await onRefresh();
    } catch (e) {
      onError(`Failed to move to trash: ${errorText(e)}`);
    } finally {
      setTrashing(false);
    }
  };

  // The rows' handlers stay the same objects across renders and call the latest props.
  const project = fileTree.path;
  const latest = useRef({
    onFolderClick,
    onFileClick,
    onOpenFile,
    onNewFile,
    openNewFolder,
    onRenameFile,
    onError,
    project,
  });
  latest.current = { onFolderClick, onFileClick, onOpenFile, onNewFile, openNewFolder, onRenameFile, onError, project };
  const rowActions = useMemo<TreeRowActions>(
    () => ({
      onFolderClick: (node) => void latest.current.onFolderClick(node),
      onFileClick: (path, e) => latest.current.onFileClick(path, e),
      onOpenFile: (node) => latest.current.onOpenFile(node.path),
      onRequestNewFile: (folder) => void latest.current.onNewFile(folder),
      onRequestNewFolder: (folder) => latest.current.openNewFolder(folder),
      onRequestDelete: (node) => setTrash({ node, items: trashItems(node, fileSelectionStore) }),
      onRenameFile: (oldPath, name) => latest.current.onRenameFile(oldPath, name),
      onOpenWithApp: (path) =>
        void actInProject("open", path, latest.current.project, (where) => openFileWithDefaultApp(path, where)).catch(
          (e) => latest.current.onError(`Failed to open file: ${errorText(e)}`),
        ),
      onReveal: (path) => void revealInProject(path, latest.current.project, latest.current.onError),
      onError: (text) => latest.current.onError(text),
    }),
    [],
  );

  // One menu for all rows, opened for the row under the pointer (or the focused row, from the
  // keyboard); elsewhere in the rows' box nothing opens.
  const [menuPath, setMenuPath] = useState<string | null>(null);
  const menuNode = menuPath === null ? undefined : rows.find((r) => r.node.path === menuPath)?.node;
  const onRowsContextMenu = (e: MouseEvent) => {
    const path = (e.target as HTMLElement).closest<HTMLElement>("[data-testid=file-tree-row]")?.dataset.path;
    if (path === undefined) {
      e.preventDefault();
      return;
    }
    setMenuPath(path);
  };

  return (
    <div className="group/tree flex h-full min-h-0 flex-col" data-testid="file-tree-panel">
      <div className="flex h-9 shrink-0 items-center gap-1.5 border-b px-2 text-sm font-medium">
        <FolderOpen className="size-4 shrink-0 text-muted-foreground" />
        <span className="min-w-0 flex-1 truncate" title={fileTree.path}>
          {fileTree.name}
        </span>
        <div className="flex items-center opacity-0 transition-opacity group-hover/tree:opacity-100 focus-within:opacity-100">
          <Button
            variant="ghost"
            size="icon"
            className="size-6"
            title="Refresh"
            aria-label="Refresh"
            onClick={() => void onRefresh()}
          >
            <RefreshCw className="size-3.5" />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            className="size-6"
            title="New file"
            aria-label="New file"
            onClick={() => void onNewFile()}
          >
            <FilePlus className="size-3.5" />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            className="size-6"
            title="New folder"
            aria-label="New folder"
            onClick={() => openNewFolder(undefined)}
          >
            <FolderPlus className="size-3.5" />
          </Button>
        </div>
      </div>
      <div
        ref={scroller}
        role="tree"
        aria-label="Files"
        className="flex min-h-0 flex-1 flex-col overflow-y-auto py-1"
        onClick={onBackgroundClick}
        onKeyDown={onTreeKeyDown}
        onFocus={(e) => {
          const path = (e.target as HTMLElement).dataset?.path;
          if (path !== undefined && (e.target as HTMLElement).dataset.testid === "file-tree-row") setActivePath(path);
        }}
        data-testid="file-tree-body"
      >
        {folderGone && (
          <p className="px-3 py-2 text-sm text-muted-foreground" role="status" data-testid="file-tree-folder-gone">
            {FOLDER_GONE_TEXT}
          </p>
        )}
        <ContextMenu onOpenChange={(open) => !open && setMenuPath(null)}>
          <ContextMenuTrigger asChild>
            <div
              className="relative w-full shrink-0"
              style={{ height: virtualizer.getTotalSize() }}
              onContextMenu={onRowsContextMenu}
            >
              {virtualizer.getVirtualItems().map((item) => (
                <div
                  key={item.key}
                  className="absolute top-0 left-0 w-full"
                  style={{ transform: `translateY(${item.start}px)` }}
                >
                  <FileTreeRow
                    node={rows[item.index].node}
                    depth={rows[item.index].depth}
                    expanded={rows[item.index].expanded}
                    tabbable={item.index === activeIndex}
                    actions={rowActions}
                  />
                </div>
              ))}
            </div>
          </ContextMenuTrigger>
          {menuNode !== undefined && (
            <ContextMenuContent>
              <TreeRowMenuItems node={menuNode} actions={rowActions} />
            </ContextMenuContent>
          )}
        </ContextMenu>
        <ContextMenu>
          <ContextMenuTrigger asChild>
            <div className="min-h-8 flex-1" onClick={onBackgroundClick} data-testid="file-tree-empty-area" />
          </ContextMenuTrigger>
          <ContextMenuContent>
            <ContextMenuItem onSelect={() => void onNewFile(fileTree.path)}>New file</ContextMenuItem>
            <ContextMenuItem onSelect={() => openNewFolder(fileTree.path)}>New folder</ContextMenuItem>
            <ContextMenuItem onSelect={() => void revealInProject(fileTree.path, fileTree.path, onError)}>
              {REVEAL_LABEL}
            </ContextMenuItem>
          </ContextMenuContent>
        </ContextMenu>
      </div>
      <NewFolderDialog
        open={newFolderOpen}
        onOpenChange={setNewFolderOpen}
        defaultName="New folder"
        // Opened from a menu: the row it was opened on, else the tree's row of the keyboard.
        focusAfterClose={() =>
          (newFolderTarget !== undefined ? rowElement(newFolderTarget) : null) ??
          scroller.current?.querySelector<HTMLElement>("[data-testid=file-tree-row][tabindex='0']") ??
          null
        }
        onConfirm={(name) => onNewFolder(name, newFolderTarget)}
      />
      <AlertDialog open={trash !== null} onOpenChange={(open) => !open && !trashing && setTrash(null)}>
        <AlertDialogContent data-testid="trash-dialog">
          {trash !== null && (
            <>
              <AlertDialogTitle>{trashTitle(trash.items.length, trash.node.isDirectory)}</AlertDialogTitle>
              <AlertDialogDescription>
                {trash.items.length > 1 ? (
                  `${trash.items.length} files will be moved to trash. You can restore them from there if needed.`
                ) : (
                  <>
                    <strong>{trash.node.name}</strong> will be moved to trash. You can restore it from there if needed.
                  </>
                )}
              </AlertDialogDescription>
              <div className="flex justify-end gap-2">
                <AlertDialogCancel disabled={trashing}>Cancel</AlertDialogCancel>
                <Button variant="destructive" disabled={trashing} onClick={() => void confirmTrash()}>
                  Move to Trash
                </Button>
              </div>
            </>
          )}
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
});

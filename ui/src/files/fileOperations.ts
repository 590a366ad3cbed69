// What the Files screen does to the disk and to its tree: new files and folders, renames,
// refreshes, moves to the trash, the folder choice and the answers to changes on disk.
// Every operation reports through the screen's status line.
import { errorText } from "@/lib/format";
import { fsCreateDir, moveToTrash, projectRunsAsk } from "@/platform/commands";
import { open as openDialog } from "@/platform/dialog";
import { chosenFolder } from "@/platform/folderChoice";
import { exists, rename, saveTextFile, stat } from "@/platform/fs";
import { normalizeBasisFolder } from "@/window/storage/StorageContext";
import { toast } from "@/window/toast/use-toast";
import type { FileModeStore } from "./FileModeStore";
import { fileSelectionStore, type FileSelectionStore } from "./FileSelectionStore";
import {
  defaultNewItemFolder,
  expandedPathsAfterChange,
  joinPath,
  nextUntitledName,
  isPathInside,
  parentPath,
  trimPath,
  validateNewFolderName,
} from "./paths";
import { askToDiscard, defaultEditingContext, reloadSelectedText } from "./selection/editing";
import { actInProject } from "./selection/overwritePrompt";
import { createRootNode, isGoneFromTree, loadChildren } from "./tree";

export interface FilesContext {
  store: FileModeStore;
  selection: FileSelectionStore;
  basisFolder: string | null;
}

/** The folder new items go to when none is given. */
function defaultTarget({ store, selection, basisFolder }: FilesContext & { basisFolder: string }): string {
  return defaultNewItemFolder(basisFolder, {
    selectedFolder: selection.selectedFolderPath,
    selectedFile: store.selectedFile,
  });
}

/** Reloads the tree with the target folder and its ancestors expanded. */
async function reloadAround(store: FileModeStore, basis: string, target: string): Promise<void> {
  await store.reloadFileTree(expandedPathsAfterChange(store.treeExpandedPaths, basis, target));
}

export async function createFile(ctx: FilesContext, folder?: string): Promise<void> {
  const { store, selection, basisFolder } = ctx;
  if (basisFolder === null || store.fileTree === null) return;
  const target = folder ?? defaultTarget({ ...ctx, basisFolder });
  // The new file is shown in place of the one being edited.
  if (store.hasUnsavedChanges && !(await askToDiscard())) return;
  store.showStatus("Creating file...");
  try {
    const name = await nextUntitledName(target);
    const path = joinPath(target, name);
    const project = { project: basisFolder };
    if (!(await actInProject("create", path, basisFolder, (where) => saveTextFile(path, "", where ?? project)))) {
      store.clearStatus();
      return;
    }
    await reloadAround(store, basisFolder, target);
    store.showFile(path);
    selection.setSelection([path]);
    selection.startRenaming(path);
    store.clearStatus();
  } catch (e) {
    store.showTimedError(`Failed to create file: ${errorText(e)}`);
  }
}

export async function createFolder(ctx: FilesContext, name: string, folder?: string): Promise<void> {
  const { store, basisFolder } = ctx;
  if (basisFolder === null || store.fileTree === null) return;
  const refused = validateNewFolderName(name);
  if (refused !== null) {
    store.showTimedError(refused);
    return;
  }
  const target = folder ?? defaultTarget({ ...ctx, basisFolder });
  try {
    store.showStatus("Creating folder...");
    const path = joinPath(target, name);
    if (!(await actInProject("create", path, basisFolder, (where) => fsCreateDir(path, where)))) {
      store.clearStatus();
      return;
    }
    await reloadAround(store, basisFolder, target);
    store.clearStatus();
  } catch (e) {
    store.showTimedError(`Failed to create folder: ${errorText(e)}`);
  }
}

/**
 * Renames a file within its folder. Resolves when the rename happened or was refused with a
 * status (the box then stays open with the typed name); rejects when the disk or the reload
 * failed, so that the box shows the old name again.
 */
export async function renameFile(ctx: FilesContext, oldPath: string, newName: string): Promise<void> {
  const { store, selection, basisFolder } = ctx;
  if (basisFolder === null || store.fileTree === null) return;
  const folder = parentPath(oldPath);
  if (/[\\/]/.test(newName)) {
    store.showTimedError("File name cannot contain path separators.");
    return;
  }
  const newPath = joinPath(folder, newName);
  if (trimPath(newPath) === trimPath(oldPath)) {
    selection.clearRenaming();
    return;
  }
  try {
    if (await exists(newPath)) {
      store.showTimedError(`A file named "${newName}" already exists.`);
      return;
    }
    if (!(await actInProject("rename", oldPath, basisFolder, (where) => rename(oldPath, newPath, where)))) {
      selection.clearRenaming();
      return;
    }
    selection.clearRenaming();
    if (store.selectedFile === oldPath) store.setSelectedFile(newPath);
    if (selection.selectedPaths.has(oldPath)) {
      selection.setSelection(selection.selectedFiles.map((p) => (p === oldPath ? newPath : p)));
    }
    await reloadAround(store, basisFolder, folder);
  } catch (e) {
    store.showTimedError(`Failed to rename: ${errorText(e)}`);
    throw e;
  }
}

export async function refreshTree(ctx: FilesContext): Promise<void> {
  const { store, basisFolder } = ctx;
  if (basisFolder === null || store.fileTree === null) return;
  try {
    store.showStatus("Refreshing...");
    await store.reloadFileTree();
    leaveRemovedFile(store, ctx.selection);
    store.clearStatus();
  } catch (e) {
    store.showTimedError(`Failed to refresh: ${errorText(e)}`);
  }
}

type FolderChoiceContext = Pick<FilesContext, "store" | "selection"> & {
  setBasisFolder: (path: string | null) => void;
};

/**
 * Why a typed path cannot be the basis folder, or null when it can: it must be a folder that
 * exists. Nothing is created; the folder's `.corvane` is made inside it only once it is chosen.
 */
export async function basisFolderRefusal(path: string): Promise<string | null> {
  if (!path.startsWith("/")) return `Enter the folder's full path, starting with "/".`;
  try {
    const info = await stat(path);
    return info.isDirectory ? null : `"${path}" is not a folder.`;
  } catch (e) {
    const error = errorText(e);
    if (/No such file or directory|Not a directory/.test(error)) {
      return `The folder "${path}" does not exist. Choose an existing folder.`;
    }
    return `Cannot use "${path}": ${error}`;
  }
}

/**
 * Makes `folder` the basis folder (null: none) and shows it, the shown file left; unsaved edits
 * are dropped only when the user agrees first. False when the user kept them.
 */
export async function changeBasisFolder(ctx: FolderChoiceContext, folder: string | null): Promise<boolean> {
  if (ctx.store.hasUnsavedChanges && !(await askToDiscard())) return false;
  await showBasisFolder(ctx, folder);
  return true;
}

/** The title of the notice shown when a folder is chosen in which every assistant command asks. */
export const RUNS_ASK_TITLE = "Every command the assistant runs here will ask for your approval";

/** Says so when every line the assistant runs in `folder` will ask for approval. */
async function tellWhenRunsAsk(folder: string): Promise<void> {
  try {
    const why = await projectRunsAsk(folder);
    if (why) toast({ title: RUNS_ASK_TITLE, description: why });
  } catch {
    // Only a notice: the folder is shown all the same.
  }
}

async function showBasisFolder(ctx: FolderChoiceContext, chosen: string | null): Promise<void> {
  const { store, selection } = ctx;
  const folder = normalizeBasisFolder(chosen);
  ctx.setBasisFolder(folder);
  if (folder !== null) void tellWhenRunsAsk(folder);
  store.setSelectedFolder(folder);
  store.showFile(null);
  store.setFilePanelEditorMode(false);
  selection.clearSelection();
  if (folder === null) return;
  try {
    store.showStatus("Loading...");
    const root = createRootNode(folder);
    await loadChildren(root);
    if (store.selectedFolder !== folder) return;
    store.setFileTree(root);
    store.setTreeExpandedPaths([folder]);
    store.clearStatus();
  } catch (e) {
    store.showStatus(`Failed to load folder: ${errorText(e)}`, true);
  }
}

/**
 * Lets the user pick the basis folder and shows it; unsaved edits are dropped only when the
 * user agrees first. Answers the folder chosen, or null when none was.
 */
export async function chooseBasisFolder(ctx: FilesContext & FolderChoiceContext): Promise<string | null> {
  const { store } = ctx;
  if (store.hasUnsavedChanges) {
    if (!(await askToDiscard())) return null;
  }
  let folder: string | null;
  try {
    store.showStatus("Opening folder dialog...");
    const answer = await openDialog({ directory: true, multiple: false, title: "Select a folder to browse" });
    store.clearStatus();
    folder = chosenFolder(answer);
  } catch (e) {
    store.showStatus(`Failed to select folder: ${errorText(e)}`, true);
    return null;
  }
  if (folder === null) return null;
  await showBasisFolder(ctx, folder);
  return folder;
}

/** Shows the basis folder's tree (or none); coming back to the same folder keeps the tree. */
export async function followBasisFolder(ctx: FilesContext): Promise<void> {
  const { store, selection, basisFolder } = ctx;
  if (basisFolder === null) {
    store.setSelectedFolder(null);
    store.setFileTree(null);
    store.resetForNoBasisFolder();
    selection.clearSelection();
    return;
  }
  if (store.fileTree?.path === basisFolder && store.selectedFolder === basisFolder) return;
  store.setSelectedFolder(basisFolder);
  const root = createRootNode(basisFolder);
  try {
    await loadChildren(root);
  } catch {
    if (store.selectedFolder === basisFolder) store.setFileTree(null);
    return;
  }
  // Another folder was chosen meanwhile.
  if (store.selectedFolder !== basisFolder) return;
  store.setFileTree(root);
  store.setTreeExpandedPaths([basisFolder]);
}

/**
 * The shown file leaves the view once the tree no longer lists it (removed, trashed or moved
 * away); a file with unsaved edits stays, so that they can still be saved.
 */
export function leaveRemovedFile(store: FileModeStore, selection: FileSelectionStore): void {
  const path = store.selectedFile;
  if (path === null || store.fileTree === null || store.hasUnsavedChanges) return;
  const gone = store.folderGone ? isPathInside(store.fileTree.path, path) : isGoneFromTree(store.fileTree, path);
  if (!gone) return;
  store.showFile(null);
  store.setFilePanelEditorMode(false);
  selection.setSelection(selection.selectedFiles.filter((p) => p !== path));
}

async function isFolder(path: string): Promise<boolean> {
  return stat(path).then(
    (info) => info.isDirectory,
    () => false,
  );
}

/**
 * Something changed in the basis folder: the tree is listed again and the shown text file,
 * when it has no edits, is read again. A basis folder gone from the disk empties the tree and
 * the view; other failures are ignored.
 */
export async function onDiskChange(
  store: FileModeStore,
  selection: FileSelectionStore = fileSelectionStore,
): Promise<void> {
  store.noteDiskChange();
  const root = store.fileTree?.path;
  if (root !== undefined) {
    try {
      await store.reloadFileTree();
    } catch {
      // A listing that fails because the folder itself went away empties the tree; it fills
      // again at the first change after the folder is back.
      if (store.fileTree?.path === root && !(await isFolder(root))) {
        store.markFolderGone();
        // Nothing of it can be selected; a file with unsaved edits stays shown, as below.
        if (!store.hasUnsavedChanges) selection.clearSelection();
      }
    }
  }
  leaveRemovedFile(store, selection);
  const file = store.selectedFile;
  // Edits typed or another file chosen while reading win over the disk.
  if (file !== null) await reloadSelectedText(file, { ...defaultEditingContext(), store }).catch(() => {});
}

/** What "Delete" on a row moves: the whole file selection when the row is part of it. */
export function trashItems(row: { path: string; isDirectory: boolean }, selection: FileSelectionStore): string[] {
  if (!row.isDirectory && selection.selectedPaths.has(row.path)) return selection.selectedFiles;
  return [row.path];
}

export function trashTitle(count: number, isDirectory: boolean): string {
  if (count > 1) return `Move ${count} files to trash?`;
  return `Move ${isDirectory ? "folder" : "file"} to trash?`;
}

/**
 * Moves the items one after another, each kept in `project` unless the person agrees to follow a
 * link out of it; the first failure stops the rest and rejects. False when the person declined
 * one: the rest stay.
 */
export async function moveItemsToTrash(items: readonly string[], project: string | null): Promise<boolean> {
  for (const item of items) {
    if (!(await actInProject("trash", item, project, (where) => moveToTrash(item, where)))) return false;
  }
  return true;
}

// State of the Files screen: the tree, the file shown, its text, the status line and the chat
// side panel. One per window, kept in memory across route changes.
import { makeAutoObservable, observableRef, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import type { FileSelectionStore } from "./FileSelectionStore";
import { ancestorChain, isPathInside, resolveDotSegments } from "./paths";
import { reloadTree, type FileTreeNode } from "./tree";

export interface ChatSidePanel {
  sessionId: string;
  title: string;
  /** A first message to send. */
  pendingContent?: string;
}

export type FileContentTab = "chat" | "manual" | "workflows";

export const STATUS_ERROR_CLEAR_MS = 5000;

/**
 * The longest text the editors load, in UTF-16 code units (a string's length): 128 KiB. Both
 * editors hold the text in one node, which the web view edits and lays out whole on every
 * keystroke; above this size a keystroke in the code block takes more than twice as long as in
 * a 10 KB text (a bare editable block in the web view already costs four times as much at
 * 224 KiB as at 10 KB).
 */
export const TEXT_LENGTH_LIMIT = 131_072;

export class FileModeStore {
  /** The folder the tree shows (the basis folder once one is set). */
  selectedFolder: string | null = null;
  fileTree: FileTreeNode | null = null;
  /** The file shown in the preview and the editor. */
  selectedFile: string | null = null;
  /** The editor's text; empty also means nothing is loaded. */
  fileContent = "";
  savedContent = "";
  viewerMessage: string | null = null;
  statusMessage = "";
  statusError = false;
  chatSidePanel: ChatSidePanel | null = null;
  chatSidePanelOpen = true;
  treeExpandedPaths: string[] = [];
  filePanelEditorMode = false;
  runPanelSelectedModelId: string | null = null;
  fileContentTab: FileContentTab = "chat";
  /** Counts the changes seen in the basis folder on disk; what was read of the shown file is read again on each. */
  diskChanges = 0;
  /** The basis folder is not on disk any more (moved away or removed): the tree shows no entries. */
  folderGone = false;
  /** Counts started tree reloads; only the latest one is published. */
  private reloadGeneration = 0;

  constructor() {
    makeAutoObservable<this, "reloadGeneration">(
      this,
      { fileTree: observableRef, chatSidePanel: observableRef, reloadGeneration: false },
      { autoBind: true },
    );
  }

  get hasUnsavedChanges(): boolean {
    return this.fileContent !== this.savedContent;
  }

  setSelectedFolder(folder: string | null) {
    if (folder !== this.selectedFolder) this.folderGone = false;
    this.selectedFolder = folder;
  }

  /** A new tree; reloads started before it are not published. */
  setFileTree(root: FileTreeNode | null) {
    this.reloadGeneration++;
    this.fileTree = root;
  }

  setSelectedFile(path: string | null) {
    this.selectedFile = path;
  }

  setFileContent(text: string) {
    this.fileContent = text;
  }

  setSavedContent(text: string) {
    this.savedContent = text;
  }

  setViewerMessage(message: string | null) {
    this.viewerMessage = message;
  }

  /** Shows a file with nothing loaded yet: both texts empty, no message. */
  showFile(path: string | null) {
    this.selectedFile = path;
    this.fileContent = "";
    this.savedContent = "";
    this.viewerMessage = null;
  }

  showStatus(text: string, error = false) {
    this.statusMessage = text;
    this.statusError = error;
  }

  clearStatus() {
    this.statusMessage = "";
    this.statusError = false;
  }

  /** An error status cleared 5 s later; the clear empties whatever status shows by then. */
  showTimedError(text: string) {
    this.showStatus(text, true);
    setTimeout(this.clearStatus, STATUS_ERROR_CLEAR_MS);
  }

  setChatSidePanel(panel: ChatSidePanel | null) {
    this.chatSidePanel = panel;
    if (panel !== null) this.chatSidePanelOpen = true;
  }

  setChatSidePanelOpen(open: boolean) {
    this.chatSidePanelOpen = open;
  }

  toggleChatSidePanelOpen() {
    if (this.chatSidePanel !== null) this.chatSidePanelOpen = !this.chatSidePanelOpen;
  }

  clearChatSidePanel() {
    this.chatSidePanel = null;
    this.chatSidePanelOpen = true;
  }

  /** Drops the panel's first message once it was sent. */
  consumeChatSidePanelPending() {
    if (this.chatSidePanel === null) return;
    const { sessionId, title } = this.chatSidePanel;
    this.chatSidePanel = { sessionId, title };
  }

  setTreeExpandedPaths(paths: readonly string[]) {
    this.treeExpandedPaths = [...paths];
  }

  toggleTreeExpandedPath(path: string) {
    const at = this.treeExpandedPaths.indexOf(path);
    if (at >= 0) this.treeExpandedPaths.splice(at, 1);
    else this.treeExpandedPaths.push(path);
  }

  setFilePanelEditorMode(open: boolean) {
    this.filePanelEditorMode = open;
  }

  setRunPanelSelectedModelId(id: string | null) {
    this.runPanelSelectedModelId = id;
  }

  /**
   * The basis folder went away: its entries leave the tree, which keeps its root and its expanded
   * list, so that it comes back as it was with the folder.
   */
  markFolderGone() {
    this.folderGone = true;
    if (this.fileTree !== null) this.setFileTree({ ...this.fileTree, children: [], loaded: false });
  }

  noteDiskChange() {
    this.diskChanges++;
  }

  setFileContentTab(tab: FileContentTab) {
    this.fileContentTab = tab;
  }

  resetForNoBasisFolder() {
    this.treeExpandedPaths = [];
    this.filePanelEditorMode = false;
    this.runPanelSelectedModelId = null;
  }

  /**
   * Reloads the tree into a new root and publishes it when no later reload has started since.
   * A given list becomes `treeExpandedPaths` first, so a reload started after this one (the
   * disk watch, a refresh) uses it too. Resolves true when this reload was published, false
   * when it was superseded or there is no tree; a listing failure rejects. A published tree means
   * the folder is there.
   */
  async reloadFileTree(expanded?: readonly string[]): Promise<boolean> {
    const root = this.fileTree;
    const basis = this.selectedFolder;
    if (root === null || basis === null) return false;
    if (expanded !== undefined) this.setTreeExpandedPaths(expanded);
    const generation = ++this.reloadGeneration;
    const fresh = await reloadTree(root, this.treeExpandedPaths, basis);
    if (generation !== this.reloadGeneration) return false;
    runInAction(() => {
      this.fileTree = fresh;
      this.folderGone = false;
    });
    return true;
  }
}

export const fileModeStore = new FileModeStore();

export interface OpenPathContext {
  store: FileModeStore;
  selection: FileSelectionStore;
  basisFolder: string | null;
  /** Goes to the remembered Files location. */
  navigateToFiles?: () => void;
  /** Opens the file as a file card does; by default it is selected alone and shown. */
  openFile?: (path: string) => void | Promise<void>;
}

/**
 * Shows a path from elsewhere (chat output, run results) in the Files tree: expands its
 * folders and opens it. Paths outside the basis folder are refused.
 */
export async function openPathInFileMode(path: string, context: OpenPathContext): Promise<void> {
  const { store, selection, basisFolder } = context;
  context.navigateToFiles?.();
  if (basisFolder === null || store.fileTree === null) {
    store.showTimedError("Open a folder in Files first.");
    return;
  }
  if (!isPathInside(basisFolder, path)) {
    store.showTimedError("That path is outside your current folder.");
    return;
  }
  // Spelled without "." and ".." so that it matches the tree's paths.
  const target = resolveDotSegments(path);
  const expanded = [...store.treeExpandedPaths];
  for (const folder of ancestorChain(basisFolder, target)) {
    if (!expanded.includes(folder)) expanded.push(folder);
  }
  const openFile =
    context.openFile ??
    ((file: string) => {
      selection.setSelection([file]);
      store.showFile(file);
    });
  try {
    store.showStatus("Opening…");
    await store.reloadFileTree(expanded);
    await openFile(target);
    store.clearStatus();
  } catch (e) {
    store.showTimedError(`Could not open file: ${errorText(e)}`);
  }
}

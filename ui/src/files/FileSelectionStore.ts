// The selection in the Files tree: files (in the order they were picked) or one folder.
import { makeAutoObservable } from "mobx";
import type { FileTreeNode } from "./tree";

export interface SelectModifiers {
  shift?: boolean;
  ctrl?: boolean;
  meta?: boolean;
}

export class FileSelectionStore {
  /** Selected files in the order they were added; folders never. */
  selectedPaths = new Set<string>();
  anchorPath: string | null = null;
  /** A selected folder; exclusive with the file selection. */
  selectedFolderPath: string | null = null;
  /** The tree the panel shows, for ordering only (not observed). */
  fileTree: FileTreeNode | null = null;
  renamingPath: string | null = null;

  constructor() {
    makeAutoObservable(this, { fileTree: false }, { autoBind: true });
  }

  get primaryFile(): string | null {
    let last: string | null = null;
    for (const path of this.selectedPaths) last = path;
    return last;
  }

  get selectedFiles(): string[] {
    return [...this.selectedPaths];
  }

  get isMultiSelect(): boolean {
    return this.selectedPaths.size > 1;
  }

  isSelected(path: string): boolean {
    return this.selectedPaths.has(path) || this.selectedFolderPath === path;
  }

  setFileTree(root: FileTreeNode | null) {
    this.fileTree = root;
  }

  selectFolder(path: string) {
    this.selectedFolderPath = path;
    this.selectedPaths = new Set();
    this.anchorPath = null;
  }

  /** A click on a file row; Shift wins over Ctrl/Command. */
  selectFile(path: string, modifiers: SelectModifiers = {}) {
    this.selectedFolderPath = null;
    if (modifiers.shift) {
      const anchor = this.anchorPath ?? this.selectedFiles[0] ?? null;
      const ordered = this.getOrderedFilePaths();
      const from = anchor === null ? -1 : ordered.indexOf(anchor);
      const to = ordered.indexOf(path);
      if (from >= 0 && to >= 0) {
        this.selectedPaths = new Set(ordered.slice(Math.min(from, to), Math.max(from, to) + 1));
      } else {
        this.selectedPaths.add(path);
      }
      this.anchorPath = anchor ?? path;
    } else if (modifiers.ctrl || modifiers.meta) {
      if (this.selectedPaths.has(path)) this.selectedPaths.delete(path);
      else this.selectedPaths.add(path);
      if (this.anchorPath === null && this.selectedPaths.size > 0) this.anchorPath = this.selectedFiles[0];
    } else {
      this.selectedPaths = new Set([path]);
      this.anchorPath = path;
    }
  }

  /** Files of the tree in depth-first pre-order, hidden files of collapsed loaded folders included. */
  getOrderedFilePaths(): string[] {
    const files: string[] = [];
    const walk = (node: FileTreeNode) => {
      for (const child of node.children ?? []) {
        if (child.isDirectory) walk(child);
        else files.push(child.path);
      }
    };
    if (this.fileTree) walk(this.fileTree);
    return files;
  }

  clearSelection() {
    this.selectedPaths = new Set();
    this.anchorPath = null;
    this.selectedFolderPath = null;
  }

  setSelection(paths: readonly string[]) {
    this.selectedFolderPath = null;
    this.selectedPaths = new Set(paths);
    this.anchorPath = paths[0] ?? null;
  }

  startRenaming(path: string) {
    this.renamingPath = path;
  }

  clearRenaming() {
    this.renamingPath = null;
  }
}

export const fileSelectionStore = new FileSelectionStore();

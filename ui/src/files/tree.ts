// The Files screen's folder tree: plain nodes, listed lazily through the core.
import { fsListDir } from "@/platform/commands";
import type { DirEntry } from "@/platform/types";
import { isPathInside, parentPath, trimPath } from "./paths";

export interface FileTreeNode {
  /** Full path as the core reported it; the basis folder for the root. */
  path: string;
  name: string;
  isDirectory: boolean;
  /** Folders only: empty until loaded. */
  children?: FileTreeNode[];
  /** True once the folder's children were read. */
  loaded: boolean;
}

/** The unloaded root for a basis folder, named after its last segment (or the whole path). */
export function createRootNode(basis: string): FileTreeNode {
  const segments = basis.split(/[\\/]/);
  const last = segments[segments.length - 1];
  return { path: basis, name: last === "" ? basis : last, isDirectory: true, children: [], loaded: false };
}

function nodeFromEntry(entry: DirEntry): FileTreeNode {
  return entry.isDirectory
    ? { path: entry.path, name: entry.name, isDirectory: true, children: [], loaded: false }
    : { path: entry.path, name: entry.name, isDirectory: false, loaded: false };
}

/** The entries of one folder; the core's rejection passes through. */
export function listFolder(path: string): Promise<DirEntry[]> {
  return fsListDir(path);
}

/** Lists an unloaded folder into fresh unloaded children; a rejection leaves it unloaded. */
export async function loadChildren(node: FileTreeNode): Promise<void> {
  if (!node.isDirectory || node.loaded) return;
  const entries = await listFolder(node.path);
  node.children = entries.map(nodeFromEntry);
  node.loaded = true;
}

/** Marks the node and every folder below it as unloaded. */
export function markTreeUnloaded(node: FileTreeNode): void {
  if (!node.isDirectory) return;
  node.loaded = false;
  for (const child of node.children ?? []) markTreeUnloaded(child);
}

/** The node with exactly this path, depth first in child order, or null. */
export function findTreeNode(node: FileTreeNode, path: string): FileTreeNode | null {
  if (node.path === path) return node;
  for (const child of node.children ?? []) {
    const hit = findTreeNode(child, path);
    if (hit) return hit;
  }
  return null;
}

/**
 * The path was listed once and is gone now: the nearest folder above it that the tree holds
 * is listed and has no entry on the way to it. Paths below unlisted folders are not known gone.
 */
export function isGoneFromTree(tree: FileTreeNode, path: string): boolean {
  let child = path;
  let folder = parentPath(path);
  for (;;) {
    const node = findTreeNode(tree, folder);
    if (node !== null) return node.loaded && !(node.children ?? []).some((c) => c.path === child);
    const up = parentPath(folder);
    if (up === folder || !isPathInside(tree.path, up)) return false;
    child = folder;
    folder = up;
  }
}

/** The listed entries of a folder of the tree; none without a tree, a folder, or that node. */
export function folderEntries(tree: FileTreeNode | null, folder: string | null): FileTreeNode[] {
  if (tree === null || folder === null) return [];
  return findTreeNode(tree, folder)?.children ?? [];
}

/**
 * Lists the tree again into a new root (the given tree is left untouched, so reloads running
 * at the same time never share nodes): the root, then each expanded folder in list order. A
 * folder whose parent is not loaded at its turn, or that is gone, stays unloaded. Any listing
 * failure rejects.
 */
export async function reloadTree(
  root: FileTreeNode,
  expanded: readonly string[],
  basis: string,
): Promise<FileTreeNode> {
  const fresh: FileTreeNode = { ...root, children: [], loaded: false };
  await loadChildren(fresh);
  const basisPath = trimPath(basis);
  for (const path of expanded) {
    if (trimPath(path) === basisPath) continue;
    const node = findTreeNode(fresh, path);
    if (node?.isDirectory) await loadChildren(node);
  }
  return fresh;
}

// The tree as the rows the panel draws, and the bits of a row's name.
import type { FileTreeNode } from "./tree";

export interface TreeRow {
  node: FileTreeNode;
  depth: number;
  expanded: boolean;
}

/** The visible rows under the root: its children at depth 0, expanded folders' children below them. */
export function visibleRows(root: FileTreeNode, expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (node: FileTreeNode, depth: number) => {
    for (const child of node.children ?? []) {
      const open = child.isDirectory && expanded.has(child.path);
      rows.push({ node: child, depth, expanded: open });
      if (open) walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

/** Base and extension, split at the last dot unless that dot starts or ends the name. */
export function splitExtension(name: string): { base: string; extension: string } {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return { base: name, extension: "" };
  return { base: name.slice(0, dot), extension: name.slice(dot) };
}

/** The text after the last dot, for the file-type icon; empty for a name without one. */
export function iconExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1);
}

const ROW_INDENT_PX = 16;
const ROW_PADDING_PX = 8;

export const rowIndent = (depth: number) => depth * ROW_INDENT_PX + ROW_PADDING_PX;

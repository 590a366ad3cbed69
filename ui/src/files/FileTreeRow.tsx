// One row of the folder tree: selection, opening, the drag source and the rename box; and the
// items of a row's menu, which the tree opens for the row under the pointer (one menu for all
// rows keeps each row light).
import { useEffect, useRef, useState } from "react";
import type { DragEvent, KeyboardEvent, MouseEvent } from "react";
import { observer } from "mobx-react-lite";
import { ChevronRight, Folder } from "lucide-react";
import { FileTypeIcon } from "@/components/FileTypeIcon";
import { ContextMenuItem } from "@/components/ui/context-menu";
import { TREE_DRAG_TYPE } from "@/chat";
import { cn } from "@/lib/utils";
import { fileSelectionStore } from "./FileSelectionStore";
import { iconExtension, rowIndent, splitExtension } from "./treeRows";
import type { FileTreeNode } from "./tree";

/** The file manager's name in menus and errors. */
export const REVEAL_LABEL = "Open in file manager";
export const REVEAL_FAILED = "Failed to reveal in file manager: ";

export const ROW_HEIGHT_PX = 28;

/** What the rows ask of the tree; one object for all rows, so a row redraws only when it changes. */
export interface TreeRowActions {
  onFolderClick: (node: FileTreeNode) => void;
  onFileClick: (path: string, e: MouseEvent) => void;
  onOpenFile: (node: FileTreeNode) => void;
  onRequestNewFile: (folder: string) => void;
  onRequestNewFolder: (folder: string) => void;
  onRequestDelete: (node: FileTreeNode) => void;
  onRenameFile: (oldPath: string, newName: string) => Promise<void>;
  /** Hands the file to its default application. */
  onOpenWithApp: (path: string) => void;
  /** Shows the item in the file manager. */
  onReveal: (path: string) => void;
  onError: (text: string) => void;
}

export interface FileTreeRowProps {
  node: FileTreeNode;
  depth: number;
  expanded: boolean;
  /** The one row that Tab reaches; the arrow keys move it. */
  tabbable: boolean;
  actions: TreeRowActions;
}

export const FileTreeRow = observer(function FileTreeRow({
  node,
  depth,
  expanded,
  tabbable,
  actions,
}: FileTreeRowProps) {
  const { onFolderClick, onFileClick, onOpenFile, onRenameFile } = actions;
  const renaming = fileSelectionStore.renamingPath === node.path;
  const selected = fileSelectionStore.isSelected(node.path);
  const { base, extension } = splitExtension(node.name);

  const onDragStart = (e: DragEvent) => {
    if (renaming) {
      e.preventDefault();
      return;
    }
    e.dataTransfer.setData(
      TREE_DRAG_TYPE,
      JSON.stringify({ path: node.path, name: node.name, isDirectory: node.isDirectory }),
    );
    e.dataTransfer.effectAllowed = "copy";
  };

  const onClick = (e: MouseEvent) => {
    if (node.isDirectory) onFolderClick(node);
    else if (!renaming) onFileClick(node.path, e);
  };

  return (
    <div
      role="treeitem"
      aria-selected={selected}
      aria-expanded={node.isDirectory ? expanded : undefined}
      data-path={node.path}
      data-testid="file-tree-row"
      tabIndex={tabbable ? 0 : -1}
      draggable={!renaming}
      onDragStart={onDragStart}
      onClick={onClick}
      onDoubleClick={() => !node.isDirectory && !renaming && onOpenFile(node)}
      className={cn(
        "flex cursor-default select-none items-center gap-1.5 pr-2 text-sm outline-none hover:bg-accent/60 focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-ring",
        selected && "bg-accent text-accent-foreground",
      )}
      style={{ paddingLeft: rowIndent(depth), height: ROW_HEIGHT_PX }}
    >
      {node.isDirectory ? (
        <>
          <ChevronRight className={cn("size-3.5 shrink-0 transition-transform", expanded && "rotate-90")} />
          <Folder className="size-4 shrink-0 text-muted-foreground" />
        </>
      ) : (
        <>
          <span className="w-3.5 shrink-0" />
          {iconExtension(node.name) !== "" ? (
            <FileTypeIcon extension={iconExtension(node.name)} />
          ) : (
            <span className="size-4 shrink-0" />
          )}
        </>
      )}
      {renaming ? (
        <RenameBox node={node} onRenameFile={onRenameFile} />
      ) : (
        <span className="flex min-w-0 flex-1" title={node.name}>
          <span className="truncate">{base}</span>
          {extension !== "" && <span className="shrink-0">{extension}</span>}
        </span>
      )}
    </div>
  );
});

/** The items of a row's menu. */
export function TreeRowMenuItems({ node, actions }: { node: FileTreeNode; actions: TreeRowActions }) {
  const { onRequestNewFile, onRequestNewFolder, onRequestDelete, onOpenWithApp, onReveal } = actions;
  return (
    <>
      {node.isDirectory && (
        <>
          <ContextMenuItem onSelect={() => onRequestNewFile(node.path)}>New file</ContextMenuItem>
          <ContextMenuItem onSelect={() => onRequestNewFolder(node.path)}>New folder</ContextMenuItem>
        </>
      )}
      {!node.isDirectory && <ContextMenuItem onSelect={() => onOpenWithApp(node.path)}>Open file</ContextMenuItem>}
      <ContextMenuItem onSelect={() => onReveal(node.path)}>{REVEAL_LABEL}</ContextMenuItem>
      <ContextMenuItem className="text-destructive" onSelect={() => onRequestDelete(node)}>
        Delete
      </ContextMenuItem>
    </>
  );
}

/** The name box of a file being renamed. */
function RenameBox({
  node,
  onRenameFile,
}: {
  node: FileTreeNode;
  onRenameFile: (oldPath: string, newName: string) => Promise<void>;
}) {
  const [text, setText] = useState(node.name);
  const input = useRef<HTMLInputElement>(null);
  const committing = useRef(false);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  const commit = async () => {
    if (committing.current) return;
    // The field's own value: keys typed just before Enter may not have been rendered yet.
    const name = (input.current?.value ?? text).trim();
    if (name === "" || name === node.name) {
      setText(node.name);
      fileSelectionStore.clearRenaming();
      return;
    }
    committing.current = true;
    try {
      await onRenameFile(node.path, name);
    } catch {
      setText(node.name);
    } finally {
      committing.current = false;
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      void commit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      setText(node.name);
      fileSelectionStore.clearRenaming();
    }
  };

  return (
    <input
      ref={input}
      aria-label="File name"
      data-testid="rename-box"
      className="h-6 min-w-0 flex-1 rounded-sm border bg-background px-1 text-sm outline-none focus-visible:ring-1 focus-visible:ring-ring"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onBlur={() =>
        queueMicrotask(() => {
          if (fileSelectionStore.renamingPath === node.path) void commit();
        })
      }
    />
  );
}

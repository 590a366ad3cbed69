// What the panel under the preview derives from the selection: the files a run or a chat
// stands for, the first chat message, titles and placeholders, and what a failed run shows.
import { makeAutoObservable } from "mobx";
import { errorText } from "@/lib/format";
import { runtimeDepFromError } from "@/models";
import { fileModeStore, type FileModeStore } from "../FileModeStore";
import { fileSelectionStore, type FileSelectionStore } from "../FileSelectionStore";
import type { FileTreeNode } from "../tree";

export interface SelectionForRun {
  /** The folder selected in the tree, or null. */
  folder: string | null;
  /** That folder's entries in listing order (empty when not listed). */
  folderEntries: readonly FileTreeNode[];
  selectedFiles: readonly string[];
  primaryFile: string | null;
  selectedFile: string | null;
}

export interface RunInputs {
  /** The file whose latest run is shown. */
  fileForRun: string | null;
  /** The files a run or a chat stands for. */
  filesForRunEffective: string[];
  /** The files whose formats choose the offered tools. */
  filePathsForModelFilter: string[];
}

export function runInputs(s: SelectionForRun): RunInputs {
  const folderFiles = s.folder !== null ? s.folderEntries.filter((e) => !e.isDirectory).map((e) => e.path) : [];
  const several = s.selectedFiles.length > 1;
  const fileForRun = s.folder !== null ? (folderFiles[0] ?? null) : several ? s.primaryFile : s.selectedFile;
  let files: string[];
  if (s.folder !== null && s.folderEntries.length > 0) files = folderFiles;
  else if (several) files = [...s.selectedFiles];
  else files = s.selectedFile !== null ? [s.selectedFile] : [];
  if (files.length === 0) files = fileForRun !== null ? [fileForRun] : [];
  let filter: string[];
  if (s.folder !== null) filter = folderFiles;
  else if (s.selectedFiles.length > 0) filter = [...s.selectedFiles];
  else filter = s.selectedFile !== null ? [s.selectedFile] : [];
  return { fileForRun, filesForRunEffective: files, filePathsForModelFilter: filter };
}

/** Lower-cased extensions of the paths, each once, without the dot. */
export function pathExtensions(paths: readonly string[]): string[] {
  const seen = new Set<string>();
  for (const path of paths) {
    const dot = path.lastIndexOf(".");
    if (dot >= 0 && dot < path.length - 1) seen.add(path.slice(dot + 1).toLowerCase());
  }
  return [...seen];
}

const fenced = (path: string) => "```\n" + path + "\n```";

/** The typed text, then the folder in one fenced block, or one block per file. */
export function firstChatMessage(text: string, folder: string | null, files: readonly string[]): string {
  const trimmed = text.trim();
  if (folder !== null) return `${trimmed}\n\n${fenced(folder)}`;
  if (files.length > 0) return `${trimmed}\n\n${files.map(fenced).join("\n\n")}`;
  return trimmed;
}

export function chatPlaceholder(isFolderSelected: boolean, fileCount: number): string {
  if (isFolderSelected) return "Ask about this folder...";
  if (fileCount > 0) return "Ask about the selected file(s)...";
  return "Ask about this file...";
}

/**
 * The side panel's title: "n files" for a chat about several files (the file shown is only
 * the last one picked), else the file's name, else "Chat".
 */
export function chatPanelTitle(selectedFile: string | null, selectedFiles: readonly string[]): string {
  if (selectedFiles.length > 1) return `${selectedFiles.length} files`;
  if (selectedFile !== null) {
    const parts = selectedFile.split(/[\\/]/);
    return parts[parts.length - 1] || selectedFile;
  }
  return "Chat";
}

/** Opens the chat beside the files on a session just made, with the first message it is to send. */
export function openChatSidePanel(
  sessionId: string,
  firstMessage: string,
  files: FileModeStore = fileModeStore,
  selection: FileSelectionStore = fileSelectionStore,
): void {
  files.setChatSidePanel({
    sessionId,
    title: chatPanelTitle(files.selectedFile, selection.selectedFiles),
    pendingContent: firstMessage,
  });
}

export const CHAT_MODEL = "claude-haiku-4-5-20251001";

/** A failed run start: a missing runtime dependency opens its setup, anything else is a status. */
export function runFailure(error: unknown): { depId: string } | { status: string } {
  const text = errorText(error);
  const depId = runtimeDepFromError(text);
  return depId !== null ? { depId } : { status: text };
}

/** The runtime dependency whose setup the Files screen offers, when a run asked for one. */
class RuntimeDepPrompt {
  depId: string | null = null;

  constructor() {
    makeAutoObservable(this, {}, { autoBind: true });
  }

  open(depId: string) {
    this.depId = depId;
  }

  close() {
    this.depId = null;
  }
}

export const runtimeDepPrompt = new RuntimeDepPrompt();

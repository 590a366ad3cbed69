// Loading and saving the text of the file shown on the Files screen.
//
// Only text that was read whole and decoded as UTF-8 is ever saved back: "loaded" is tracked
// here, beside the screen's store, as the text last read from or written to the selected file.
// A file whose load failed, was refused or never happened (names outside the short text list)
// is not loaded, and saving it is refused.
import { diffArrays } from "diff";
import { makeAutoObservable } from "mobx";
import { errorText } from "@/lib/format";
import { ask } from "@/platform/dialog";
import { readFile, saveTextFile, stat, type FileInfo } from "@/platform/fs";
import { fileModeStore, TEXT_LENGTH_LIMIT, type FileModeStore } from "../FileModeStore";
import { fileSelectionStore, type FileSelectionStore } from "../FileSelectionStore";
import { isTextFileName, languageOfPath } from "../fileTypes";
import { parentPath } from "../paths";
import { leaveProjectPrompt, overwritePrompt, type OverwriteChoice } from "./overwritePrompt";

/** UTF-8 needs at most three bytes per UTF-16 code unit, so a larger file cannot fit the limit. */
export const READ_BYTE_LIMIT = 3 * TEXT_LENGTH_LIMIT;

export const TOO_LARGE_MESSAGE = "File too large to display safely.";
export const CANNOT_VIEW_MESSAGE = "This file type cannot be viewed here.";
export const PREVIEW_TOO_LARGE = "[File too large to preview]";
export const DISCARD_QUESTION = "You have unsaved changes. Do you want to discard them?";
export const SAVED_STATUS_CLEAR_MS = 2000;
const NOT_UTF8 = "Invalid text encoding: the file is binary or not UTF-8";
const UNSUPPORTED_ENCODING = "Unsupported text encoding: ";

/** What the viewer says of a text in an encoding other than UTF-8. */
export const unsupportedEncodingMessage = (encoding: string) =>
  `This file's text encoding (${encoding}) is not supported: only UTF-8 text can be opened here.`;
const NOT_REGULAR = "not a regular file";

/**
 * What tells a file's versions apart without reading it: which file it is (another file, or a
 * link to one, put at the path has another identity), its modification time and size.
 */
export interface DiskStamp {
  identity: string | null;
  mtimeMs: number | null;
  size: number;
}

const stampOf = (info: FileInfo): DiskStamp => ({
  identity: info.identity ?? null,
  mtimeMs: info.mtime?.getTime() ?? null,
  size: info.size,
});
const sameStamp = (a: DiskStamp | null, b: DiskStamp | null) =>
  a !== null && b !== null && a.identity === b.identity && a.mtimeMs === b.mtimeMs && a.size === b.size;

/** The file's stamp now; null when it cannot be looked at (gone, unreadable folder). */
const currentStamp = (path: string) => stat(path).then(stampOf, () => null);

export const READ_ONLY_MESSAGE = "This file is read-only: you do not have permission to change it.";

export type TextRead =
  | { status: "text"; text: string; stamp: DiskStamp; readOnly: boolean; byteOrderMark: boolean }
  | { status: "too-large" }
  | { status: "failed"; error: string };

const strictUtf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const UTF8_BOM = [0xef, 0xbb, 0xbf];
const BOM = "\ufeff";

/** Whether the bytes start with UTF-8's byte-order mark. */
export function hasByteOrderMark(bytes: Uint8Array): boolean {
  return UTF8_BOM.every((b, i) => bytes[i] === b);
}

// Byte-order marks of the encodings the editors do not read; UTF-32's before UTF-16's, which
// start the same.
const OTHER_MARKS: [string, number[]][] = [
  ["UTF-32", [0xff, 0xfe, 0x00, 0x00]],
  ["UTF-32", [0x00, 0x00, 0xfe, 0xff]],
  ["UTF-16", [0xff, 0xfe]],
  ["UTF-16", [0xfe, 0xff]],
];

/** The encoding another byte-order mark at the start names; null for none. */
export function markedEncoding(bytes: Uint8Array): string | null {
  return OTHER_MARKS.find(([, mark]) => mark.every((b, i) => bytes[i] === b))?.[0] ?? null;
}

/** Decodes UTF-8 strictly; null for bytes that are not UTF-8 text. */
export function decodeUtf8(bytes: Uint8Array): string | null {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return null;
  }
}

const reading = new Map<string, Promise<TextRead>>();

/**
 * Reads a file for the editors: its size is checked before anything is read, its bytes must be
 * UTF-8, and the text must fit the limit. Reads of one path at the same time share one answer.
 */
export function readEditorText(path: string): Promise<TextRead> {
  let pending = reading.get(path);
  if (pending === undefined) {
    pending = readStrictly(path).finally(() => reading.delete(path));
    reading.set(path, pending);
  }
  return pending;
}

async function readStrictly(path: string): Promise<TextRead> {
  try {
    const info = await stat(path);
    // A device or a pipe may never end: only regular files are read.
    if (!info.isFile) return { status: "failed", error: NOT_REGULAR };
    if (info.size > READ_BYTE_LIMIT) return { status: "too-large" };
    const bytes = await readFile(path);
    if (bytes.length > READ_BYTE_LIMIT) return { status: "too-large" };
    // A byte-order mark is no text to edit: it stays out of the editors, before what is typed
    // at the start, and a save puts it back first.
    const byteOrderMark = hasByteOrderMark(bytes);
    const text = decodeUtf8(byteOrderMark ? bytes.subarray(UTF8_BOM.length) : bytes);
    if (text === null) {
      const encoding = markedEncoding(bytes);
      return { status: "failed", error: encoding === null ? NOT_UTF8 : UNSUPPORTED_ENCODING + encoding };
    }
    if (text.length > TEXT_LENGTH_LIMIT) return { status: "too-large" };
    const readOnly = info.writable === undefined ? info.readonly : !info.writable;
    return { status: "text", text, stamp: stampOf(info), readOnly, byteOrderMark };
  } catch (e) {
    return { status: "failed", error: errorText(e) };
  }
}

/** The viewer message for a failed read. */
export function loadFailureMessage(error: string): string {
  if (error.startsWith(UNSUPPORTED_ENCODING))
    return unsupportedEncodingMessage(error.slice(UNSUPPORTED_ENCODING.length));
  return /binary|encoding|Invalid/.test(error) ? CANNOT_VIEW_MESSAGE : `Failed to load file: ${error}`;
}

const LINE_BREAK = /\r?\n/;

/**
 * Past this many lines added and removed, edited lines are no longer told from kept ones; each
 * line then takes the file's usual break.
 */
const MAX_LINE_EDITS = 5000;

/**
 * The text with the file's line breaks (text areas hand back bare line feeds): a line kept from
 * `disk`, the text as the file held it, keeps the break it had there; a new line takes the
 * break most of the file's lines end with (a line feed when as many end with each).
 */
export function withLineBreaks(text: string, disk: string): string {
  const crlf = disk.split("\r\n").length - 1;
  const lf = disk.split("\n").length - 1 - crlf;
  const usual = crlf > lf ? "\r\n" : "\n";
  if (crlf === 0 || lf === 0) return text.split(LINE_BREAK).join(usual);
  const diskLines = disk.split(LINE_BREAK);
  const diskBreaks = disk.match(/\r?\n/g) ?? [];
  const lines = text.split(LINE_BREAK);
  // For each line of the text, the line of `disk` it was kept from.
  const keptFrom = new Array<number | undefined>(lines.length);
  const changes = diffArrays(diskLines, lines, { maxEditLength: MAX_LINE_EDITS });
  let from = 0;
  let to = 0;
  for (const change of changes ?? []) {
    const count = change.value.length;
    if (change.removed) from += count;
    else if (change.added) to += count;
    else for (let i = 0; i < count; i++) keptFrom[to++] = from++;
  }
  return lines
    .map((line, i) => {
      if (i === lines.length - 1) return line;
      const at = keptFrom[i];
      return line + (at !== undefined && at < diskBreaks.length ? diskBreaks[at] : usual);
    })
    .join("");
}

/** The text as the file holds it: its line breaks, and its byte-order mark first when it had one. */
export function fileText(text: string, disk: string, byteOrderMark: boolean): string {
  return (byteOrderMark ? BOM : "") + withLineBreaks(text, disk);
}

/** What is known about the selected file's text on disk. */
export class TextLoadState {
  /** The file last read (or refused). */
  path: string | null = null;
  /** The text read or last saved, the store's `savedContent` while it holds; null when refused. */
  text: string | null = null;
  /** The text as the file holds it, line breaks and all, as read or last written. */
  diskText = "";
  /** The file starts with a byte-order mark, which is not part of `text`. */
  byteOrderMark = false;
  /** The user may not write the file read. */
  readOnly = false;
  /** Counts changes of the text read from disk; the editors start afresh on each. */
  generation = 0;
  /** The file as it was when its text was read or last saved; a save over another version asks. */
  stamp: DiskStamp | null = null;

  constructor() {
    makeAutoObservable(this, {}, { autoBind: true });
  }

  read(path: string, text: string | null, stamp: DiskStamp | null = null, readOnly = false, byteOrderMark = false) {
    // Reading the same text again (a change elsewhere in the folder) leaves the editors alone.
    if (this.path !== path || this.text !== text) this.generation++;
    this.path = path;
    this.text = text;
    this.diskText = text ?? "";
    this.byteOrderMark = byteOrderMark;
    this.stamp = stamp;
    this.readOnly = readOnly;
  }

  saved(path: string, text: string, stamp: DiskStamp | null) {
    this.diskText = withLineBreaks(text, this.diskText);
    this.path = path;
    this.text = text;
    this.stamp = stamp;
  }
}

export const textLoadState = new TextLoadState();

/** The discard question; its default button keeps the edits. */
export function askToDiscard(): Promise<boolean> {
  return ask(DISCARD_QUESTION, { defaultButton: "cancel" }).catch(() => false);
}

export interface EditingContext {
  store: FileModeStore;
  selection: FileSelectionStore;
  loads: TextLoadState;
  confirmDiscard: () => Promise<boolean>;
  confirmOverwrite: (path: string) => Promise<OverwriteChoice>;
  /** Asks before a save follows a link from `path` out of the project folder, to `target`. */
  confirmLeaveProject: (path: string, target: string) => Promise<boolean>;
}

export const defaultEditingContext = (): EditingContext => ({
  store: fileModeStore,
  selection: fileSelectionStore,
  loads: textLoadState,
  confirmDiscard: askToDiscard,
  confirmOverwrite: (path) => overwritePrompt.ask(path),
  confirmLeaveProject: (path, target) => leaveProjectPrompt.ask({ path, target }),
});

/** The selected file's text was read whole and the editor started from it. */
export function isTextLoaded(store: FileModeStore, loads: TextLoadState): boolean {
  return store.selectedFile !== null && loads.path === store.selectedFile && loads.text === store.savedContent;
}

/** The selected file was read and the user may not write it. */
export function isReadOnly(store: FileModeStore, loads: TextLoadState): boolean {
  return store.selectedFile !== null && loads.path === store.selectedFile && loads.readOnly;
}

/** A read of the selected text file is due: nothing read for it yet and no edits in the way. */
export function needsTextLoad(store: FileModeStore, loads: TextLoadState): boolean {
  const path = store.selectedFile;
  if (path === null || !isTextFileName(path) || store.hasUnsavedChanges) return false;
  // A refused read is not repeated until the selection or the texts change.
  return !(loads.path === path && (loads.text ?? "") === store.savedContent);
}

function applyRead(
  ctx: EditingContext,
  path: string,
  result: TextRead,
  failureMessage: (error: string) => string,
): boolean {
  const { store, loads } = ctx;
  if (result.status === "text") {
    store.setFileContent(result.text);
    store.setSavedContent(result.text);
    store.setViewerMessage(null);
    loads.read(path, result.text, result.stamp, result.readOnly, result.byteOrderMark);
    return true;
  }
  store.setFileContent("");
  store.setSavedContent("");
  store.setViewerMessage(result.status === "too-large" ? TOO_LARGE_MESSAGE : failureMessage(result.error));
  loads.read(path, null);
  return false;
}

/**
 * Reads the selected text file when it is due (the selection changed, or someone else replaced
 * its texts). An answer is dropped when the selection or the texts moved on meanwhile.
 */
export async function loadSelectedText(ctx: EditingContext = defaultEditingContext()): Promise<void> {
  const { store, loads } = ctx;
  if (!needsTextLoad(store, loads)) return;
  const path = store.selectedFile!;
  const before = { content: store.fileContent, saved: store.savedContent };
  const result = await readEditorText(path);
  const moved = store.selectedFile !== path || store.fileContent !== before.content;
  if (moved || store.savedContent !== before.saved) return;
  applyRead(ctx, path, result, loadFailureMessage);
}

/**
 * Reads the selected file again after it changed on disk, unless it has unsaved changes; the
 * editors then show the new text.
 */
export async function reloadSelectedText(path: string, ctx: EditingContext = defaultEditingContext()): Promise<void> {
  const { store } = ctx;
  if (store.selectedFile !== path || !isTextFileName(path) || store.hasUnsavedChanges) return;
  const before = store.savedContent;
  const result = await readEditorText(path);
  if (store.selectedFile !== path || store.hasUnsavedChanges || store.savedContent !== before) return;
  applyRead(ctx, path, result, loadFailureMessage);
}

/** Reads the file again over the edits, which the user chose to drop. */
async function reloadDroppingEdits(path: string, ctx: EditingContext): Promise<void> {
  const result = await readEditorText(path);
  if (ctx.store.selectedFile === path) applyRead(ctx, path, result, loadFailureMessage);
}

/** Asks before unsaved changes would be dropped; true when there are none or the user agreed. */
export async function mayReplaceEdits(ctx: EditingContext = defaultEditingContext()): Promise<boolean> {
  return !ctx.store.hasUnsavedChanges || (await ctx.confirmDiscard());
}

/**
 * Before another file is shown (a click in the tree): true when staying on the same file,
 * nothing would be lost, or the user agreed to drop the edits.
 */
export async function mayLeaveFile(
  nextPath: string | null,
  ctx: EditingContext = defaultEditingContext(),
): Promise<boolean> {
  return nextPath === ctx.store.selectedFile || (await mayReplaceEdits(ctx));
}

/** Opens the editor dialog for the selected file, reading its text first when needed. */
export async function openEditorForSelection(ctx: EditingContext = defaultEditingContext()): Promise<void> {
  const { store, loads } = ctx;
  const path = store.selectedFile;
  if (path === null) return;
  store.setViewerMessage(null);
  if (isTextFileName(path) && !isTextLoaded(store, loads) && !store.hasUnsavedChanges) {
    const result = await readEditorText(path);
    if (store.selectedFile !== path) return;
    // The selection's own load may have answered first. A refused read opens the dialog too,
    // which then says why.
    if (!isTextLoaded(store, loads)) {
      if (store.hasUnsavedChanges) return;
      applyRead(ctx, path, result, loadFailureMessage);
    }
  }
  store.setFilePanelEditorMode(true);
}

/**
 * Selects one file and opens it in the editor dialog (grid cards, paths from chat and runs).
 * Unsaved changes are only dropped when the user agrees; declining keeps them and, for the
 * file being edited, still opens the dialog.
 */
export async function openFileCard(path: string, ctx: EditingContext = defaultEditingContext()): Promise<void> {
  const { store, selection, loads } = ctx;
  if (!(await mayReplaceEdits(ctx))) {
    if (store.selectedFile === path) {
      selection.setSelection([path]);
      store.setFilePanelEditorMode(true);
    }
    return;
  }
  selection.setSelection([path]);
  store.showFile(path);
  if (isTextFileName(path)) {
    const result = await readEditorText(path);
    if (store.selectedFile !== path) return;
    // The selection's own load may have answered first.
    if (!isTextLoaded(store, loads) && !store.hasUnsavedChanges) {
      applyRead(ctx, path, result, loadFailureMessage);
    }
  }
  store.setFilePanelEditorMode(true);
}

/**
 * Writes the editor's text to the selected file. The path and text are taken when the save
 * starts; the result changes the texts only while that file is still selected.
 */
export async function saveFile(ctx: EditingContext = defaultEditingContext()): Promise<void> {
  const { store, loads } = ctx;
  const path = store.selectedFile;
  if (path === null) return;
  if (isReadOnly(store, loads)) {
    store.showTimedError(READ_ONLY_MESSAGE);
    return;
  }
  if (!isTextLoaded(store, loads)) {
    store.showTimedError("Failed to save: the file's text was not loaded");
    return;
  }
  const text = store.fileContent;
  // The file read is the one written over, unless the person chose to overwrite another.
  let identity = loads.stamp?.identity ?? undefined;
  store.showStatus("Saving...");
  if (!sameStamp(await currentStamp(path), loads.stamp)) {
    store.clearStatus();
    const choice = await ctx.confirmOverwrite(path);
    if (choice === "reload") await reloadDroppingEdits(path, ctx);
    if (choice !== "overwrite" || store.selectedFile !== path) return;
    identity = undefined;
    store.showStatus("Saving...");
  }
  // Without a folder shown, the file's own folder stands for the project.
  const project = store.selectedFolder ?? parentPath(path);
  const contents = fileText(text, loads.diskText, loads.byteOrderMark);
  try {
    const refused = await saveTextFile(path, contents, { project, identity });
    if (refused !== null) {
      store.clearStatus();
      if (!(await ctx.confirmLeaveProject(path, refused.leavesProject)) || store.selectedFile !== path) return;
      store.showStatus("Saving...");
      await saveTextFile(path, contents, { project, leaveProject: true });
    }
  } catch (e) {
    store.showTimedError(`Failed to save: ${errorText(e)}`);
    return;
  }
  const stamp = await currentStamp(path);
  if (store.selectedFile === path) {
    store.setSavedContent(text);
    loads.saved(path, text, stamp);
  }
  store.showStatus("Saved successfully");
  setTimeout(store.clearStatus, SAVED_STATUS_CLEAR_MS);
}

export const LOADING_TEXT_MESSAGE = "Loading…";

/**
 * What the editor dialog's viewer shows. Text editors only ever start from loaded text: while a
 * read is on its way the dialog says so, and files whose text is never read (names outside the
 * short text list, other than media and PDF) say they cannot be viewed, so nothing unloaded can
 * be edited and saved over the file.
 */
export function editorDialogView(
  store: FileModeStore,
  loads: TextLoadState,
): { mode: "placeholder" | "message" | "editor"; message: string | null } {
  const path = store.selectedFile;
  if (path === null) return { mode: "placeholder", message: null };
  if (store.viewerMessage) return { mode: "message", message: store.viewerMessage };
  const language = languageOfPath(path);
  if (language === "image" || language === "video" || language === "audio" || language === "pdf") {
    return { mode: "editor", message: null };
  }
  if (!isTextFileName(path)) return { mode: "message", message: CANNOT_VIEW_MESSAGE };
  if (!isTextLoaded(store, loads) && !store.hasUnsavedChanges) {
    return { mode: "message", message: LOADING_TEXT_MESSAGE };
  }
  return { mode: "editor", message: null };
}

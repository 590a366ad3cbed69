// The shell's file-system service.
import { callService, listen } from "./bridge";

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: Date | null;
  atime: Date | null;
  birthtime: Date | null;
  readonly: boolean;
  mode: number;
  /** Whether this user may write the file, as the system judges. */
  writable?: boolean;
  /** Which file it is ("device:inode"): another file at the same path has another. */
  identity?: string;
}

interface RawFileInfo extends Omit<FileInfo, "mtime" | "atime" | "birthtime"> {
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
}

const toDate = (ms: number | null) => (ms === null ? null : new Date(ms));

export function readTextFile(path: string): Promise<string> {
  return callService("fs", "read_text_file", { path });
}

export async function readFile(path: string): Promise<Uint8Array> {
  const base64 = await callService<string>("fs", "read_file", { path });
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function writeTextFile(path: string, contents: string): Promise<void> {
  return callService("fs", "write_text_file", { path, contents });
}

export interface SaveOptions {
  /** The project folder: a save that a link would take out of it is not done without `leaveProject`. */
  project: string;
  /** The file's identity when its text was read: a save over another file at the path fails. */
  identity?: string;
  /** The person agreed to follow a link out of the project folder. */
  leaveProject?: boolean;
}

/**
 * Writes an editor's text to its file inside the project folder. Null when written; when a link
 * (the file, or a folder on its way) leads out of the project and `leaveProject` is not set,
 * nothing is written and the answer names where it leads.
 */
export function saveTextFile(path: string, contents: string, options: SaveOptions): Promise<LeavesProject> {
  return callService("fs", "write_text_file", { path, contents, ...options });
}

/**
 * A file action kept in the project folder: when a link (the path's folders, or the entry itself
 * where the action goes through it) leads out of it and `leaveProject` is not set, nothing is
 * done and the answer names where it leads.
 */
export interface InProject {
  project: string;
  /** The person agreed to follow a link out of the project folder. */
  leaveProject?: boolean;
}

/** Null when done; where a link leads when the action waits for the person's word. */
export type LeavesProject = { leavesProject: string } | null;

/** Renames a file or folder (a link itself, not what it names). */
export function rename(oldPath: string, newPath: string, inProject?: InProject): Promise<LeavesProject> {
  return callService("fs", "rename", { oldPath, newPath, ...inProject });
}

export function exists(path: string): Promise<boolean> {
  return callService("fs", "exists", { path });
}

export async function stat(path: string): Promise<FileInfo> {
  const raw = await callService<RawFileInfo>("fs", "stat", { path });
  return { ...raw, mtime: toDate(raw.mtime), atime: toDate(raw.atime), birthtime: toDate(raw.birthtime) };
}

export interface WatchEvent {
  type: string;
  paths: string[];
}

export interface WatchOptions {
  /** Changes are gathered for this long, then reported together. */
  delayMs?: number;
}

/** Watches a folder (not recursively) or a file; resolves to the function that stops it. */
export async function watch(
  path: string,
  onChange: (event: WatchEvent) => void,
  options: WatchOptions = {},
): Promise<() => Promise<void>> {
  const rid = await callService<number>("fs", "watch", {
    paths: [path],
    delayMs: options.delayMs ?? 0,
  });
  const unlisten = await listen<WatchEvent>(`corvane://fs-watch/${rid}`, (e) => onChange(e.payload));
  return async () => {
    unlisten();
    await callService("resources", "close", { rid });
  };
}

// Path text helpers of the Files screen. Paths are the core's texts: "/" or "\" separate
// segments, and nothing here touches the disk except `nextUntitledName`.
import { exists } from "@/platform/fs";

const TRAILING_SEPARATORS = /[\\/]+$/;
const DRIVE = /^[A-Za-z]:/;

/** The folder without trailing separators, "/", then the name unchanged. */
export function joinPath(folder: string, name: string): string {
  return `${folder.replace(TRAILING_SEPARATORS, "")}/${name}`;
}

/** The part before the last separator; a top-level path or a bare name is its own parent. */
export function parentPath(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

/** White space trimmed, then trailing separators removed. */
export function trimPath(path: string): string {
  return path.trim().replace(TRAILING_SEPARATORS, "");
}

/**
 * Resolves "." and ".." segments by text alone (symbolic links are not followed). Everything
 * else keeps its spelling, separators included; ".." never climbs above the root of an absolute
 * path and stays in front of a relative one.
 */
export function resolveDotSegments(path: string): string {
  const drive = DRIVE.exec(path)?.[0] ?? "";
  // Alternating segment, separator run, segment, ...
  const parts = path.slice(drive.length).split(/([\\/]+)/);
  const rooted = parts.length > 1 && parts[0] === "";
  const rootSeparator = rooted ? parts[1] : "";
  const first = rooted ? 2 : 0;
  const kept: { separator: string; name: string }[] = [];
  for (let i = first; i < parts.length; i += 2) {
    const name = parts[i];
    const separator = i === first ? "" : parts[i - 1];
    if (name === ".") continue;
    if (name === "..") {
      const top = kept[kept.length - 1];
      if (top && top.name !== ".." && top.name !== "") kept.pop();
      else if (!rooted) kept.push({ separator, name });
      continue;
    }
    kept.push({ separator, name });
  }
  return drive + rootSeparator + kept.map((s, i) => (i === 0 ? "" : s.separator) + s.name).join("");
}

/**
 * True when `path` is `folder` or lies below it, after resolving "." and "..". Paths with a
 * drive letter compare without regard to case.
 */
export function isPathInside(folder: string, path: string): boolean {
  const anyDrive = DRIVE.test(folder.trim()) || DRIVE.test(path.trim());
  const normal = (p: string) => trimPath(resolveDotSegments(anyDrive ? p.trim().toLowerCase() : p.trim()));
  const f = normal(folder);
  const p = normal(path);
  return p === f || p.startsWith(`${f}/`) || p.startsWith(`${f}\\`);
}

/**
 * The trimmed basis, then the folders from the basis down to the file's own folder. Folders
 * outside the basis are left out.
 */
export function ancestorChain(basis: string, filePath: string): string[] {
  const root = trimPath(basis);
  const folders: string[] = [];
  let folder = trimPath(parentPath(trimPath(resolveDotSegments(filePath))));
  while (isPathInside(root, folder) && !isPathInside(folder, root)) {
    folders.unshift(folder);
    const up = trimPath(parentPath(folder));
    if (up === folder) break;
    folder = up;
  }
  return [root, ...folders];
}

/** "untitled.md", else "untitled-2.md", "untitled-3.md", ...: the first that does not exist in the folder. */
export async function nextUntitledName(folder: string): Promise<string> {
  for (let n = 1; ; n++) {
    const name = n === 1 ? "untitled.md" : `untitled-${n}.md`;
    if (!(await exists(joinPath(folder, name)))) return name;
  }
}

/**
 * Where New file and New folder go when no folder is given: the selected folder, else the
 * selected file's folder, else the basis. A selection outside the basis (left over from an
 * earlier folder) is passed over, so new items always land in the basis.
 */
export function defaultNewItemFolder(
  basis: string,
  selection: { selectedFolder: string | null; selectedFile: string | null },
): string {
  const { selectedFolder, selectedFile } = selection;
  if (selectedFolder !== null && isPathInside(basis, selectedFolder)) return selectedFolder;
  if (selectedFile !== null) {
    const folder = parentPath(selectedFile);
    if (folder !== selectedFile && isPathInside(basis, folder)) return folder;
  }
  return basis;
}

/**
 * The expanded list after a change in `target`: the current list, then the target and its
 * ancestors below the basis (innermost first), then the basis. Paths already listed and
 * folders outside the basis are not added.
 */
export function expandedPathsAfterChange(expanded: readonly string[], basis: string, target: string): string[] {
  const root = trimPath(basis);
  const added: string[] = [];
  let folder = target;
  while (isPathInside(root, folder) && !isPathInside(folder, root)) {
    added.push(folder);
    const up = parentPath(folder);
    if (up === folder) break;
    folder = up;
  }
  added.push(basis);
  const result = [...expanded];
  for (const path of added) if (!result.includes(path)) result.push(path);
  return result;
}

export const DOT_SEGMENT_FOLDER_NAME_MESSAGE = 'Folder name cannot contain "." or ".." segments.';

/**
 * Checks a typed new-folder name (separators make nested folders): answers the status text
 * that refuses it, or null when it can be created.
 */
export function validateNewFolderName(name: string): string | null {
  return name.split(/[\\/]/).some((segment) => segment === "." || segment === "..")
    ? DOT_SEGMENT_FOLDER_NAME_MESSAGE
    : null;
}

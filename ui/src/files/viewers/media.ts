// Media and PDF files are loaded by the page itself from the shell's address for the path.
import { convertFileSrc } from "@/platform/bridge";

/** The page-loadable address of a local file, or null when the shell cannot give one. */
export function mediaAddress(path: string): string | null {
  try {
    return convertFileSrc(path);
  } catch {
    return null;
  }
}

/** The last segment of a path. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || path;
}

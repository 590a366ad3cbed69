// What the Files screen knows about a file from its name alone.
// Two classifications stay apart: the language table gives the kind of a file,
// the short extension lists decide text loading and double-click opening.
import {
  audioMimeTypes,
  defaultKindIcon,
  extensionLanguages,
  fileNameLanguages,
  imageFileExtensions,
  kindIcons,
  nonCodeKinds,
  textFileExtensions,
  videoFileExtensions,
  videoMimeTypes,
  type FileIcon,
  type LanguageId,
} from "./tables.generated";

export * from "./tables.generated";

/** From the last dot to the end, or "" without a dot. */
function fromLastDot(text: string): string {
  const dot = text.lastIndexOf(".");
  return dot < 0 ? "" : text.slice(dot);
}

export function languageOfPath(path?: string | null): LanguageId {
  if (!path) return "plaintext";
  const name = path.split(/[/\\]/).pop()!.toLowerCase();
  return fileNameLanguages.get(name) ?? extensionLanguages.get(fromLastDot(name)) ?? "plaintext";
}

export const isMarkdownPath = (path?: string | null) => languageOfPath(path) === "markdown";
export const isPlainTextPath = (path?: string | null) => languageOfPath(path) === "plaintext";
export const isImagePath = (path?: string | null) => languageOfPath(path) === "image";
export const isVideoPath = (path?: string | null) => languageOfPath(path) === "video";
export const isAudioPath = (path?: string | null) => languageOfPath(path) === "audio";
export const isPdfPath = (path?: string | null) => languageOfPath(path) === "pdf";

export function isCodePath(path?: string | null): boolean {
  return !!path && !nonCodeKinds.has(languageOfPath(path));
}

/** The lower-cased path from its last dot to the end; folders are not skipped. */
export function extensionOf(path: string): string {
  return fromLastDot(path.toLowerCase());
}

export function videoMimeType(path: string): string | undefined {
  return videoMimeTypes.get(extensionOf(path));
}

export function audioMimeType(path: string): string | undefined {
  return audioMimeTypes.get(extensionOf(path));
}

/** The short lists match the name from its last dot, or the whole name without one. */
function shortListKey(name: string): string {
  const lower = name.toLowerCase();
  return fromLastDot(lower) || lower;
}

export const isTextFileName = (name: string) => textFileExtensions.has(shortListKey(name));
export const isImageFileName = (name: string) => imageFileExtensions.has(shortListKey(name));
export const isVideoFileName = (name: string) => videoFileExtensions.has(shortListKey(name));

export function isOpenableFileName(name: string): boolean {
  return isTextFileName(name) || isImageFileName(name) || isVideoFileName(name);
}

export function kindIconOf(language: LanguageId): FileIcon {
  return kindIcons.get(language) ?? defaultKindIcon;
}

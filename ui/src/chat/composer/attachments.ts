// Files dropped or pasted into the composer, kept as attachments of the next message.
import { useCallback } from "react";
import type { ComposerAttachment } from "./types";

export const TREE_DRAG_TYPE = "application/x-corvane-file";

const MIME_BY_EXTENSION: Record<string, string> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  gif: "image/gif",
  webp: "image/webp",
  svg: "image/svg+xml",
  pdf: "application/pdf",
  txt: "text/plain",
  md: "text/plain",
};

/** The type of a file that carries none, from the text after its last ".". */
export function mimeTypeForName(name: string): string {
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  return MIME_BY_EXTENSION[ext] ?? "application/octet-stream";
}

/**
 * Attachments for the given files, in order; a file that cannot be read is left out.
 * Only a file's first byte is read: its contents never go into the message, the read
 * just proves the file is still there.
 */
export async function filesToAttachments(
  files: readonly File[],
  now: number = Date.now(),
): Promise<ComposerAttachment[]> {
  const read = await Promise.all(
    files.map(async (file, index): Promise<ComposerAttachment | null> => {
      try {
        await file.slice(0, 1).arrayBuffer();
        const type = file.type || mimeTypeForName(file.name);
        const attachment: ComposerAttachment = {
          id: `blob-${now}-${index}`,
          name: file.name,
          path: file.name,
          type,
          size: file.size,
        };
        if (type.startsWith("image/")) attachment.preview = URL.createObjectURL(file);
        return attachment;
      } catch (e) {
        console.error("Error processing file:", e);
        return null;
      }
    }),
  );
  return read.filter((a): a is ComposerAttachment => a !== null);
}

export function useFileAttachments() {
  const handleFileSelect = useCallback(
    (files: readonly File[] | FileList | null | undefined) =>
      files && files.length ? filesToAttachments(Array.from(files)) : Promise.resolve([]),
    [],
  );
  return { handleFileSelect };
}

export function revokePreview(attachment: ComposerAttachment): void {
  if (attachment.preview) URL.revokeObjectURL(attachment.preview);
}

interface ClipboardItemLike {
  type: string;
  getAsFile(): File | null;
}

/**
 * The first image among the clipboard items, renamed "pasted-image-<ms>.<subtype>";
 * null when the paste holds no image that can be had as a file.
 */
export function pastedImage(items: ArrayLike<ClipboardItemLike>, now: number = Date.now()): File | null {
  const item = Array.from(items).find((i) => i.type.startsWith("image/"));
  const file = item?.getAsFile();
  if (!item || !file) return null;
  const type = file.type || item.type;
  const subtype = type.split("/")[1] || "png";
  return new File([file], `pasted-image-${now}.${subtype}`, { type });
}

export interface TreeDragItem {
  path?: string;
  name: string;
  isDirectory: boolean;
}

/** The file tree's drag data, or null when it cannot be read. */
export function readTreeDragData(json: string): TreeDragItem | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null) return null;
  const r = parsed as Record<string, unknown>;
  if (typeof r.name !== "string") return null;
  return {
    path: typeof r.path === "string" ? r.path : undefined,
    name: r.name,
    isDirectory: r.isDirectory === true,
  };
}

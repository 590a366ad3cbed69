// The drawn icon of a file kind or a folder.
import { File, FileBraces, FileCode, FileText, FolderOpen, Music, type LucideIcon } from "lucide-react";
import { cn } from "@/lib/utils";
import { folderIcon, kindIconOf, languageOfPath, type FileIcon } from "../fileTypes";

const icons: Record<FileIcon, LucideIcon> = {
  "document-with-lines": FileText,
  "document-with-braces": FileBraces,
  "document-with-code": FileCode,
  "music-note": Music,
  "plain-document": File,
  "open-folder": FolderOpen,
};

export interface KindIconProps {
  path: string;
  isFolder?: boolean;
  className?: string;
}

export function KindIcon({ path, isFolder = false, className }: KindIconProps) {
  const icon = isFolder ? folderIcon : kindIconOf(languageOfPath(path));
  const Icon = icons[icon];
  return <Icon className={cn("shrink-0 text-muted-foreground", className)} data-icon={icon} aria-hidden="true" />;
}

// One tile of the selection grid: a picture of the file and its name.
import type { KeyboardEvent, MouseEvent } from "react";
import { audioMimeType, isAudioPath, isImagePath, isVideoPath, videoMimeType } from "../fileTypes";
import { mediaAddress } from "../viewers/media";
import { KindIcon } from "./KindIcon";

export interface FileGridCardProps {
  path: string;
  name: string;
  isFolder: boolean;
  size?: number;
  onClick: () => void;
}

const LABEL_BAND = 32;

const stop = (e: MouseEvent | KeyboardEvent) => e.stopPropagation();

function Picture({ path, isFolder }: { path: string; isFolder: boolean }) {
  if (isFolder) return <KindIcon path={path} isFolder className="size-14" />;
  const url = mediaAddress(path);
  if (url !== null && isImagePath(path)) {
    return <img src={url} alt="" draggable={false} className="h-full w-full object-cover" />;
  }
  if (url !== null && isVideoPath(path)) {
    return (
      <video muted playsInline preload="metadata" className="h-full w-full object-cover">
        <source src={url} type={videoMimeType(path)} />
      </video>
    );
  }
  if (url !== null && isAudioPath(path)) {
    return (
      <audio controls preload="metadata" className="w-[150px]" onClick={stop} onKeyDown={stop}>
        <source src={url} type={audioMimeType(path)} />
      </audio>
    );
  }
  return <KindIcon path={path} className="size-14" />;
}

export function FileGridCard({ path, name, isFolder, size = 160, onClick }: FileGridCardProps) {
  return (
    <div
      role="button"
      tabIndex={0}
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        onClick();
      }}
      className="flex shrink-0 cursor-pointer flex-col overflow-hidden rounded-lg border border-border bg-card outline-none hover:border-primary/60 focus-visible:ring-2 focus-visible:ring-ring"
      style={{ width: size, height: size + LABEL_BAND }}
      data-testid="file-grid-card"
      data-path={path}
    >
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-hidden bg-muted/40">
        <Picture path={path} isFolder={isFolder} />
      </div>
      <div className="flex h-8 shrink-0 items-center px-2 text-xs" title={path}>
        <span className="truncate">{name}</span>
      </div>
    </div>
  );
}

// The facts of the selected file, in the File Details sheet.
import { useEffect, useState } from "react";
import { formatFileSize } from "@/lib/format";
import { isImagePath, isVideoPath, languageOfPath } from "../fileTypes";
import type { FileMetadata } from "../viewers/useFileMetadata";
import { mediaAddress } from "../viewers/media";
import { aspectRatio, formatDuration, type TextStats } from "./preview";

export interface FileInformationProps {
  path: string;
  name: string;
  metadata: FileMetadata | null;
  stats: TextStats | null;
}

interface MediaFacts {
  path: string;
  width: number;
  height: number;
  duration?: number;
}

/** The natural size (and a video's duration) from a detached element; silent on failure. */
function useMediaFacts(path: string): MediaFacts | null {
  const [facts, setFacts] = useState<MediaFacts | null>(null);
  useEffect(() => {
    const url = mediaAddress(path);
    if (url === null) return;
    let current = true;
    if (isImagePath(path)) {
      const img = new Image();
      img.onload = () => current && setFacts({ path, width: img.naturalWidth, height: img.naturalHeight });
      img.src = url;
      return () => {
        current = false;
        img.onload = null;
        img.src = "";
      };
    }
    if (isVideoPath(path)) {
      const video = document.createElement("video");
      video.preload = "metadata";
      video.onloadedmetadata = () =>
        current && setFacts({ path, width: video.videoWidth, height: video.videoHeight, duration: video.duration });
      video.src = url;
      return () => {
        current = false;
        video.onloadedmetadata = null;
        video.removeAttribute("src");
        video.load();
      };
    }
  }, [path]);
  return facts?.path === path ? facts : null;
}

function Row({ label, value, title }: { label: string; value: string; title?: string }) {
  return (
    <div className="flex items-baseline justify-between gap-4 py-1.5 text-sm" data-row={label}>
      <dt className="shrink-0 text-muted-foreground">{label}</dt>
      <dd className="min-w-0 truncate text-right" title={title}>
        {value}
      </dd>
    </div>
  );
}

export function FileInformation({ path, name, metadata, stats }: FileInformationProps) {
  const media = useMediaFacts(path);
  const image = isImagePath(path);
  const video = isVideoPath(path);
  const ratio = media && image ? aspectRatio(media.width, media.height) : null;
  return (
    <section data-testid="file-information">
      <h3 className="mb-2 text-sm font-semibold">File Information</h3>
      <dl className="divide-y divide-border">
        <Row label="Name" value={name} title={name} />
        <Row label="Format" value={languageOfPath(path)} />
        {metadata && <Row label="Size" value={formatFileSize(metadata.size)} />}
        {metadata?.mtime && <Row label="Modified" value={metadata.mtime.toLocaleString()} />}
        {metadata?.birthtime && <Row label="Created" value={metadata.birthtime.toLocaleString()} />}
        {media && (image || video) && <Row label="Dimensions" value={`${media.width} × ${media.height}`} />}
        {ratio && <Row label="Aspect ratio" value={ratio} />}
        {media && video && typeof media.duration === "number" && Number.isFinite(media.duration) && (
          <Row label="Duration" value={formatDuration(media.duration)} />
        )}
        {stats && <Row label="Lines" value={stats.lines.toLocaleString()} />}
        {stats && <Row label="Characters" value={stats.characters.toLocaleString()} />}
      </dl>
    </section>
  );
}

// An image at its natural size times a zoom factor, centred; Ctrl or Cmd + wheel zooms.
import { useEffect, useRef, useState } from "react";
import { RotateCcw, ZoomIn, ZoomOut } from "lucide-react";
import { Button } from "@/components/ui/button";
import { mediaAddress } from "./media";
import { wheelZoom, zoomedSize, zoomIn, zoomLabel, zoomOut } from "./zoom";

export const IMAGE_FAILED_MESSAGE = "This image cannot be shown: the file is damaged or its format is not supported.";

interface NaturalSize {
  width: number;
  height: number;
}

export function ImageViewer({ filePath }: { filePath: string }) {
  const url = mediaAddress(filePath);
  const area = useRef<HTMLDivElement>(null);
  const [zoom, setZoom] = useState(1);
  const [natural, setNatural] = useState<NaturalSize | null>(null);
  const [loadedUrl, setLoadedUrl] = useState<string | null>(null);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const loaded = url !== null && loadedUrl === url && natural !== null;

  // React attaches wheel handlers as passive listeners, which cannot keep the page from scrolling.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey && !e.metaKey) return;
      e.preventDefault();
      setZoom((z) => wheelZoom(z, e.deltaY));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [url]);

  if (url === null) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-muted-foreground">Unable to load image</div>
    );
  }
  if (failedUrl === url) {
    return (
      <div
        role="alert"
        className="flex h-full items-center justify-center p-6 text-center text-sm text-destructive"
        data-testid="image-error"
      >
        {IMAGE_FAILED_MESSAGE}
      </div>
    );
  }
  const size = loaded ? zoomedSize(natural, zoom) : null;
  return (
    <div ref={area} className="relative h-full w-full overflow-hidden bg-muted/30" data-testid="image-viewer">
      <div className="absolute inset-0 flex items-center justify-center">
        <img
          src={url}
          alt=""
          draggable={false}
          onLoad={(e) => {
            const img = e.currentTarget;
            setNatural({ width: img.naturalWidth, height: img.naturalHeight });
            setLoadedUrl(url);
          }}
          onError={() => setFailedUrl(url)}
          className={size ? "max-w-none shrink-0 select-none" : "max-h-full max-w-full object-contain select-none"}
          style={size ? { width: size.width, height: size.height } : undefined}
        />
      </div>
      <div
        className="absolute top-2 left-2 rounded bg-background/80 px-2 py-1 text-xs text-muted-foreground"
        data-testid="image-zoom-label"
      >
        {loaded ? zoomLabel(zoom) : "Loading…"}
      </div>
      <div className="absolute right-2 bottom-2 flex gap-1">
        <Button variant="outline" size="icon" title="Zoom out" aria-label="Zoom out" onClick={() => setZoom(zoomOut)}>
          <ZoomOut />
        </Button>
        <Button variant="outline" size="icon" title="Zoom in" aria-label="Zoom in" onClick={() => setZoom(zoomIn)}>
          <ZoomIn />
        </Button>
        <Button variant="outline" size="icon" title="Reset zoom" aria-label="Reset zoom" onClick={() => setZoom(1)}>
          <RotateCcw />
        </Button>
      </div>
    </div>
  );
}

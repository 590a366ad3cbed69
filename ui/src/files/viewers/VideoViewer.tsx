// A video player with the platform's controls; a fresh player for every path.
import { videoMimeType } from "../fileTypes";
import { mediaAddress } from "./media";

export function VideoViewer({ filePath }: { filePath: string }) {
  const url = mediaAddress(filePath);
  if (url === null) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-muted-foreground">Unable to load video</div>
    );
  }
  return (
    <div className="flex h-full w-full items-center justify-center bg-black">
      <video
        key={filePath}
        controls
        controlsList="nodownload"
        playsInline
        preload="metadata"
        className="max-h-full max-w-full"
        data-testid="video-viewer"
      >
        <source src={url} type={videoMimeType(filePath)} />
        Your browser does not support the video tag.
      </video>
    </div>
  );
}

// An audio player under the file's name; a fresh player for every path.
import { audioMimeType } from "../fileTypes";
import { mediaAddress } from "./media";

export function AudioViewer({ filePath, fileName }: { filePath: string; fileName: string }) {
  const url = mediaAddress(filePath);
  if (url === null) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 text-sm text-muted-foreground">
        <p>Unable to load audio</p>
        <p>{fileName}</p>
      </div>
    );
  }
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-4 p-6">
      <h3 className="max-w-full truncate text-base font-medium" title={fileName}>
        {fileName}
      </h3>
      <audio key={filePath} controls preload="metadata" className="w-full max-w-xl" data-testid="audio-viewer">
        <source src={url} type={audioMimeType(fileName)} />
      </audio>
    </div>
  );
}

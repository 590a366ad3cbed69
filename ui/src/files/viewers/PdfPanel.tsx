// The PDF viewer in a rounded frame, for the preview and details.
import { PdfViewer } from "./PdfViewer";

export function PdfPanel({ filePath }: { filePath: string }) {
  return (
    <div className="h-full w-full overflow-hidden rounded-lg border border-border bg-background">
      <PdfViewer filePath={filePath} />
    </div>
  );
}

// The view of the selected file inside the editor dialog, chosen by the file's type.
import { useState } from "react";
import { Tabs, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { CodeEditor } from "../editors/CodeEditor";
import { MarkdownView, type MarkdownViewMode } from "../editors/MarkdownView";
import { PlainTextEditor } from "../editors/PlainTextEditor";
import { languageOfPath } from "../fileTypes";
import { AudioViewer } from "./AudioViewer";
import { ImageViewer } from "./ImageViewer";
import { baseName } from "./media";
import { PdfViewer } from "./PdfViewer";
import { VideoViewer } from "./VideoViewer";
import { viewKindOf, type ViewerMode } from "./viewKind";

export interface FileViewerProps {
  selectedFile: string | null;
  fileContent: string;
  viewerMode: ViewerMode;
  message?: string | null;
  onContentChange: (text: string) => void;
  onSave: () => void;
  /** The text is shown but cannot be changed. */
  readOnly?: boolean;
  /** The editors' sync key; the selected path by default. */
  syncKey?: string;
  hideHeader?: boolean;
}

export function FileViewer({
  selectedFile,
  fileContent,
  viewerMode,
  message = null,
  onContentChange,
  onSave,
  readOnly = false,
  syncKey,
  hideHeader = false,
}: FileViewerProps) {
  const [markdownMode, setMarkdownMode] = useState<{ file: string | null; mode: MarkdownViewMode }>({
    file: selectedFile,
    mode: "raw",
  });
  // Every file starts raw.
  const mode = markdownMode.file === selectedFile ? markdownMode.mode : "raw";
  const kind = viewKindOf(selectedFile, viewerMode, message);
  const key = syncKey ?? selectedFile ?? "";

  let body: React.ReactNode;
  switch (kind) {
    case "placeholder":
      body = (
        <div className="flex h-full items-center justify-center p-6">
          <div className="rounded-lg border-2 border-dashed border-border px-10 py-8 text-sm text-muted-foreground">
            Select a file to view
          </div>
        </div>
      );
      break;
    case "message":
      body = (
        <div
          className="flex h-full items-center justify-center p-6 text-center text-sm whitespace-pre-line text-muted-foreground"
          data-testid="viewer-message"
        >
          {message}
        </div>
      );
      break;
    case "image":
      body = <ImageViewer filePath={selectedFile!} />;
      break;
    case "video":
      body = <VideoViewer filePath={selectedFile!} />;
      break;
    case "audio":
      body = <AudioViewer filePath={selectedFile!} fileName={baseName(selectedFile!)} />;
      break;
    case "pdf":
      body = <PdfViewer filePath={selectedFile!} />;
      break;
    case "markdown":
      body = (
        <MarkdownView
          value={fileContent}
          onChange={onContentChange}
          onSave={onSave}
          readOnly={readOnly}
          syncKey={key}
          viewMode={mode}
        />
      );
      break;
    case "plaintext":
      body = (
        <PlainTextEditor
          value={fileContent}
          onChange={onContentChange}
          onSave={onSave}
          readOnly={readOnly}
          syncKey={key}
        />
      );
      break;
    case "code":
      body = (
        <CodeEditor
          value={fileContent}
          onChange={onContentChange}
          onSave={onSave}
          readOnly={readOnly}
          syncKey={key}
          language={languageOfPath(selectedFile)}
        />
      );
      break;
  }

  return (
    <div className="flex h-full min-h-0 w-full flex-col" data-view-kind={kind}>
      {!hideHeader && selectedFile && (
        <div className="truncate border-b border-border px-4 py-2 text-sm font-medium" title={selectedFile}>
          {baseName(selectedFile)}
        </div>
      )}
      {kind === "markdown" && (
        <Tabs
          value={mode}
          onValueChange={(value) => setMarkdownMode({ file: selectedFile, mode: value as MarkdownViewMode })}
          className="shrink-0 px-4 pt-2"
        >
          <TabsList className="w-auto">
            <TabsTrigger value="raw">Raw</TabsTrigger>
            <TabsTrigger value="split">Split</TabsTrigger>
          </TabsList>
        </Tabs>
      )}
      <div className="min-h-0 flex-1">{body}</div>
    </div>
  );
}

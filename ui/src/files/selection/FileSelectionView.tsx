// The right side of the Files screen: what is selected (a preview card, or a grid of cards for a
// folder or several files), its details, and the editor dialog.
import { useDeferredValue, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { observer } from "mobx-react-lite";
import { Info } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Sheet, SheetContent, SheetTitle } from "@/components/ui/sheet";
import { formatFileSize } from "@/lib/format";
import { fileModeStore, type FileModeStore } from "../FileModeStore";
import { fileSelectionStore, type FileSelectionStore } from "../FileSelectionStore";
import {
  audioMimeType,
  isAudioPath,
  isImagePath,
  isPdfPath,
  isTextFileName,
  isVideoPath,
  videoMimeType,
} from "../fileTypes";
import { folderEntries } from "../tree";
import { baseName, mediaAddress } from "../viewers/media";
import { PdfPanel } from "../viewers/PdfPanel";
import { useFileMetadata } from "../viewers/useFileMetadata";
import {
  defaultEditingContext,
  isTextLoaded,
  openEditorForSelection,
  openFileCard,
  PREVIEW_TOO_LARGE,
  readEditorText,
  saveFile,
  textLoadState,
  type TextLoadState,
} from "./editing";
import { SelectionContentPanel } from "../panel/FileContentPanel";
import { useReturnFocus } from "./dialogFocus";
import { FileEditorDialog } from "./FileEditorDialog";
import { FileInformation } from "./FileInformation";
import { LeaveProjectDialog } from "./LeaveProjectDialog";
import { OverwriteDialog } from "./OverwriteDialog";
import { KindIcon } from "./KindIcon";
import { folderGrid, previewCut, textStats } from "./preview";
import { SelectionGrid } from "./SelectionGrid";
import { useTextLoading } from "./useTextLoading";

/**
 * The text shown on the preview card: the editor's text once the file is loaded, else a read
 * of the view's own ("[File too large to preview]" over the limit, nothing on a failure).
 */
function usePreviewText(store: FileModeStore, loads: TextLoadState): string | null {
  const path = store.selectedFile;
  const loaded = isTextLoaded(store, loads);
  const ownRead = path !== null && isTextFileName(path) && !loaded && store.fileContent === "";
  const [read, setRead] = useState<{ path: string; text: string | null } | null>(null);
  useEffect(() => {
    if (!ownRead || path === null) return;
    let current = true;
    void readEditorText(path).then((result) => {
      if (!current) return;
      const text = result.status === "text" ? result.text : result.status === "too-large" ? PREVIEW_TOO_LARGE : null;
      setRead({ path, text });
    });
    return () => {
      current = false;
    };
  }, [ownRead, path]);
  if (path === null) return null;
  if (!ownRead) return store.fileContent;
  return read?.path === path ? read.text : null;
}

const stopClick = (e: MouseEvent | KeyboardEvent) => e.stopPropagation();

function CardPreview({ path, text }: { path: string; text: string | null }) {
  const url = mediaAddress(path);
  if (url !== null && isImagePath(path)) {
    return <img src={url} alt="" draggable={false} className="max-h-full max-w-full object-contain" />;
  }
  if (url !== null && isVideoPath(path)) {
    return (
      <video
        controls
        playsInline
        preload="metadata"
        className="max-h-full max-w-full"
        onClick={stopClick}
        onKeyDown={stopClick}
      >
        <source src={url} type={videoMimeType(path)} />
        Your browser does not support the video tag.
      </video>
    );
  }
  if (url !== null && isAudioPath(path)) {
    return (
      <audio controls preload="metadata" className="w-4/5" onClick={stopClick} onKeyDown={stopClick}>
        <source src={url} type={audioMimeType(path)} />
      </audio>
    );
  }
  if (isPdfPath(path)) {
    return (
      <div className="h-full w-full" onClick={stopClick} onKeyDown={stopClick}>
        <PdfPanel filePath={path} />
      </div>
    );
  }
  if (isTextFileName(path) && text) {
    return (
      <pre
        className="h-full w-full overflow-hidden p-4 font-mono text-xs leading-relaxed break-words whitespace-pre-wrap"
        data-testid="text-preview"
      >
        {previewCut(text)}
      </pre>
    );
  }
  return <KindIcon path={path} className="size-24" />;
}

export interface FileSelectionViewProps {
  store?: FileModeStore;
  selection?: FileSelectionStore;
  loads?: TextLoadState;
}

export const FileSelectionView = observer(function FileSelectionView({
  store = fileModeStore,
  selection = fileSelectionStore,
  loads = textLoadState,
}: FileSelectionViewProps = {}) {
  const [detailsOpen, setDetailsOpen] = useState(false);
  const returnDetailsFocus = useReturnFocus(detailsOpen, () => card.current);
  // The card of the shown file, which takes the focus back from a closed editor whose opener is
  // gone (a grid card replaced by this card).
  const card = useRef<HTMLDivElement>(null);
  const [ctx] = useState(() =>
    store === fileModeStore && selection === fileSelectionStore && loads === textLoadState
      ? undefined
      : { ...defaultEditingContext(), store, selection, loads },
  );
  useTextLoading(ctx);
  const selectedFile = store.selectedFile;
  // Asked again after a change on disk and after a save.
  const stamp = loads.stamp;
  const metadata = useFileMetadata(selectedFile, `${store.diskChanges}:${stamp?.mtimeMs}:${stamp?.size}`);
  const previewText = usePreviewText(store, loads);

  // A folder's grid follows the tree: the tree draws the folder's rows first.
  const folder = useDeferredValue(selection.selectedFolderPath);
  const selectedFiles = selection.selectedFiles;
  const gridMode = folder !== null || selectedFiles.length > 1;
  // Counted only while the details are shown: the text may be megabytes long and change per keystroke.
  const stats =
    detailsOpen &&
    selectedFile !== null &&
    isTextFileName(selectedFile) &&
    previewText &&
    previewText !== PREVIEW_TOO_LARGE
      ? textStats(previewText)
      : null;

  const openEditor = () => void openEditorForSelection(ctx);
  const openCard = (path: string) => void openFileCard(path, ctx);
  const save = () => void saveFile(ctx);

  let content: React.ReactNode;
  const nothingSelected = selectedFile === null && !gridMode;
  if (nothingSelected) {
    content = (
      <div className="rounded-lg border-2 border-dashed border-border px-10 py-8 text-sm text-muted-foreground">
        Select a file or folder to view
      </div>
    );
  } else if (gridMode) {
    const entries = folderEntries(store.fileTree, folder);
    const { shown, more } = folderGrid(entries);
    const header = folder !== null ? `${entries.length} items` : `${selectedFiles.length} files selected`;
    const cards =
      folder !== null
        ? shown.map((e) => ({ path: e.path, name: e.name, isFolder: e.isDirectory }))
        : selectedFiles.map((p) => ({ path: p, name: baseName(p), isFolder: false }));
    content = (
      <SelectionGrid
        header={header}
        cards={cards}
        trailer={
          more > 0 && (
            <div
              className="flex h-[192px] w-[160px] items-center justify-center rounded-lg border-2 border-dashed border-border text-sm text-muted-foreground"
              data-testid="selection-grid-more"
            >
              + {more} more
            </div>
          )
        }
        onCardClick={(card) => (card.isFolder ? selection.selectFolder(card.path) : openCard(card.path))}
      />
    );
  } else {
    const path = selectedFile!;
    const name = baseName(path);
    content = (
      <div className="flex max-w-full flex-col items-center gap-3">
        <div
          ref={card}
          role="button"
          tabIndex={0}
          onClick={openEditor}
          onKeyDown={(e) => {
            if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
            e.preventDefault();
            openEditor();
          }}
          className="flex h-[480px] w-[600px] max-w-full cursor-pointer flex-col overflow-hidden rounded-lg border border-border bg-card shadow-sm outline-none hover:border-primary/60 focus-visible:ring-2 focus-visible:ring-ring"
          data-testid="preview-card"
        >
          <div className="flex min-h-0 flex-1 items-center justify-center overflow-hidden bg-muted/30">
            <CardPreview path={path} text={previewText} />
          </div>
          <div
            className="shrink-0 border-t border-border px-4 py-3 text-lg font-medium"
            title={name}
            data-testid="preview-card-name"
          >
            <div className="truncate">{name}</div>
          </div>
        </div>
        <div className="flex items-center gap-3 text-sm text-muted-foreground">
          {metadata.metadata && <span data-testid="preview-size">{formatFileSize(metadata.metadata.size)}</span>}
          <Button
            variant="ghost"
            size="icon"
            title="File information"
            aria-label="File information"
            onClick={() => setDetailsOpen(true)}
          >
            <Info />
          </Button>
        </div>
        <Sheet open={detailsOpen} onOpenChange={setDetailsOpen}>
          <SheetContent
            side="right"
            className="w-[320px] sm:max-w-[320px]"
            aria-describedby={undefined}
            onCloseAutoFocus={returnDetailsFocus}
          >
            <SheetTitle>File Details</SheetTitle>
            <FileInformation path={path} name={name} metadata={metadata.metadata} stats={stats} />
          </SheetContent>
        </Sheet>
      </div>
    );
  }

  return (
    <div className="flex h-full min-h-0 w-full min-w-0 flex-col" data-testid="file-selection-view">
      {nothingSelected ? (
        <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto p-6">{content}</div>
      ) : (
        <SelectionContentPanel>{content}</SelectionContentPanel>
      )}
      <FileEditorDialog
        store={store}
        loads={loads}
        onSave={save}
        confirmDiscard={ctx?.confirmDiscard}
        focusAfterClose={() => card.current}
      />
      <OverwriteDialog />
      <LeaveProjectDialog />
    </div>
  );
});

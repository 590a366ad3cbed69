// All pages of a PDF in one scrolling column, each drawn once it comes near the visible part.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import { errorText } from "@/lib/format";
import { cn } from "@/lib/utils";
import { mediaAddress } from "./media";
import { loadPdfRenderer, pdfDocumentOptions } from "./pdf";
import { PDF_DRAW_MARGIN_PX, pageCanvasLayout } from "./pdfLayout";

type OpenState =
  { status: "loading" } | { status: "open"; doc: PDFDocumentProxy } | { status: "failed"; message: string };

function failureMessage(e: unknown, fallback: string): string {
  const text = e instanceof Error || typeof e === "string" ? errorText(e) : "";
  return text.trim() === "" ? fallback : text;
}

export function PdfViewer({ filePath, className }: { filePath: string; className?: string }) {
  const url = mediaAddress(filePath);
  const [state, setState] = useState<OpenState>({ status: "loading" });
  const column = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (url === null) return;
    let abandoned = false;
    let release: (() => void) | null = null;
    setState({ status: "loading" });
    loadPdfRenderer()
      .then((pdfjs) => {
        if (abandoned) return null;
        const task = pdfjs.getDocument(pdfDocumentOptions(url));
        release = () => void task.destroy();
        return task.promise;
      })
      .then((doc) => {
        if (doc === null) return;
        if (abandoned) {
          void doc.loadingTask.destroy();
          return;
        }
        setState({ status: "open", doc });
      })
      .catch((e: unknown) => {
        if (!abandoned) setState({ status: "failed", message: failureMessage(e, "Failed to open PDF") });
      });
    return () => {
      abandoned = true;
      release?.();
    };
  }, [url]);

  if (url === null) return <Centered>Unable to load PDF</Centered>;
  if (state.status === "loading") return <Centered>Loading PDF…</Centered>;
  if (state.status === "failed") return <Centered>{state.message}</Centered>;
  const pages = Array.from({ length: state.doc.numPages }, (_, i) => i + 1);
  return (
    <div
      ref={column}
      className={cn("h-full w-full overflow-x-hidden overflow-y-auto px-4", className)}
      data-testid="pdf-viewer"
      data-pages={state.doc.numPages}
    >
      {pages.map((n) => (
        <PdfPage key={n} doc={state.doc} pageNumber={n} column={column} />
      ))}
    </div>
  );
}

function Centered({ children }: { children: React.ReactNode }) {
  return (
    <div className="flex h-full w-full items-center justify-center p-4 text-center text-sm text-muted-foreground">
      {children}
    </div>
  );
}

function PdfPage({
  doc,
  pageNumber,
  column,
}: {
  doc: PDFDocumentProxy;
  pageNumber: number;
  column: RefObject<HTMLDivElement | null>;
}) {
  const block = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [near, setNear] = useState(false);
  const [drawn, setDrawn] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (near || !block.current) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setNear(true);
      },
      { root: column.current, rootMargin: `${PDF_DRAW_MARGIN_PX}px 0px` },
    );
    observer.observe(block.current);
    return () => observer.disconnect();
  }, [near, column]);

  useEffect(() => {
    if (!near) return;
    let task: RenderTask | null = null;
    let gone = false;
    setError(null);
    doc
      .getPage(pageNumber)
      .then((page) => {
        const target = canvas.current;
        if (gone || !block.current || !target) return;
        const natural = page.getViewport({ scale: 1 });
        const layout = pageCanvasLayout(block.current.clientWidth, natural, window.devicePixelRatio);
        target.width = layout.pixelWidth;
        target.height = layout.pixelHeight;
        target.style.width = `${layout.cssWidth}px`;
        target.style.height = `${layout.cssHeight}px`;
        task = page.render({
          canvas: target,
          viewport: page.getViewport({ scale: layout.scale }),
          ...(layout.transform ? { transform: layout.transform } : {}),
        });
        return task.promise.then(() => {
          if (!gone) setDrawn(true);
        });
      })
      .catch((e: unknown) => {
        if (gone || (e instanceof Error && e.name === "RenderingCancelledException")) return;
        setError(`Page ${pageNumber}: ${failureMessage(e, "Failed to render page")}`);
      });
    return () => {
      gone = true;
      task?.cancel();
    };
  }, [near, doc, pageNumber]);

  return (
    <div
      ref={block}
      className="min-h-[120px] border-b border-border py-3 last:border-b-0"
      data-page={pageNumber}
      data-drawn={drawn ? "true" : "false"}
    >
      {error !== null && <p className="mb-2 text-sm text-destructive">{error}</p>}
      <canvas ref={canvas} className="block" />
    </div>
  );
}

/// <reference types="vite/client" />
// The PDF renderer, loaded on first use; it parses in its worker from the embedded assets.
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import type { DocumentInitParameters } from "pdfjs-dist/types/src/display/api";

type PdfJs = typeof import("pdfjs-dist");

let renderer: Promise<PdfJs> | null = null;

export function loadPdfRenderer(): Promise<PdfJs> {
  renderer ??= import("pdfjs-dist").then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    return pdfjs;
  });
  return renderer;
}

/**
 * How a project PDF is opened: nothing in it may run script in a page that can call the core,
 * so code generation from font programs stays off and XFA forms are not drawn.
 */
export function pdfDocumentOptions(url: string): DocumentInitParameters & { isEvalSupported: false } {
  return { url, isEvalSupported: false, enableXfa: false };
}

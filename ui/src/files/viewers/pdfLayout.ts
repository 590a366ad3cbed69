// Sizes of a drawn PDF page.

/** How far beyond the visible part of the column a page starts drawing. */
export const PDF_DRAW_MARGIN_PX = 240;

export interface PageCanvasLayout {
  /** Scale of the page against its size at scale 1. */
  scale: number;
  cssWidth: number;
  cssHeight: number;
  /** The canvas's own pixel size. */
  pixelWidth: number;
  pixelHeight: number;
  /** The drawing transform, or none at a pixel ratio of 1. */
  transform?: [number, number, number, number, number, number];
}

/** A page fills its block's width (at least 1 px); the canvas holds the device's pixels. */
export function pageCanvasLayout(
  blockWidth: number,
  page: { width: number; height: number },
  pixelRatio: number,
): PageCanvasLayout {
  const scale = Math.max(1, blockWidth) / page.width;
  const cssWidth = page.width * scale;
  const cssHeight = page.height * scale;
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  return {
    scale,
    cssWidth,
    cssHeight,
    pixelWidth: Math.floor(cssWidth * ratio),
    pixelHeight: Math.floor(cssHeight * ratio),
    ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
  };
}

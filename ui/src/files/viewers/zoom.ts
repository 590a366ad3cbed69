// The image viewer's zoom factor.
export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 8;
const BUTTON_STEP = 1.2;
const WHEEL_DOWN = 0.92;
const WHEEL_UP = 1.08;

export const clampZoom = (factor: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, factor));
export const zoomIn = (factor: number) => clampZoom(factor * BUTTON_STEP);
export const zoomOut = (factor: number) => clampZoom(factor / BUTTON_STEP);

/** A wheel turn: down zooms out, up zooms in. */
export function wheelZoom(factor: number, deltaY: number): number {
  if (deltaY === 0) return factor;
  return clampZoom(factor * (deltaY > 0 ? WHEEL_DOWN : WHEEL_UP));
}

export const zoomLabel = (factor: number) => `${Math.round(factor * 100)}% · Ctrl or ⌘ + scroll to zoom`;

/** The drawn size: the natural size times the factor, in whole pixels. */
export function zoomedSize(natural: { width: number; height: number }, factor: number) {
  return { width: Math.round(natural.width * factor), height: Math.round(natural.height * factor) };
}

// Live panel sizes of this window: the last size a drag gave each panel.
// Kept for the page's lifetime only; persistent sizes live in local storage.
import { observable } from "mobx";

export interface PanelSize {
  size: number;
}

export const panelSizeRegistry = observable.map<string, PanelSize>();

// Everything the interface uses of the desktop shell and the core.
export * from "./bridge";
export * as commands from "./commands";
export * as events from "./events";
export * as fs from "./fs";
export * as dialog from "./dialog";
export * as shellWindow from "./window";
export * as shellProcess from "./process";
export type * from "./types";

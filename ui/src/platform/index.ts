// Everything the interface uses of the desktop shell.
export * from "./bridge";
export * as fs from "./fs";
export * as dialog from "./dialog";
export * as shellWindow from "./window";
export * as shellProcess from "./process";

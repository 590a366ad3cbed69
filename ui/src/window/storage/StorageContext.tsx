// The window's basis folder: the project folder the window works in.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { isInsideShell, listen } from "@/platform/bridge";
import { recentBasisRecord } from "@/platform/commands";
import { readScopedWithMigration, removeStorage, scopedStorageKey, writeStorage } from "./scope";

const BASIS_KEY = "corvane.basisFolder";

export interface StorageContextValue {
  basisFolder: string | null;
  setBasisFolder: (value: string | null | undefined) => void;
  storagePathForBackend: string | null;
}

const StorageContext = createContext<StorageContextValue | null>(null);

/** The stored basis folder (with the main window's migration), or null. */
export function readStoredBasisFolder(): string | null {
  try {
    const raw = readScopedWithMigration(
      BASIS_KEY,
      (v) => v.trim() !== "",
      (v) => v.trim(),
    );
    if (raw === null || raw.trim() === "") return null;
    let value = raw.trim();
    if (value.endsWith("/.corvane")) value = value.slice(0, -"/.corvane".length);
    else if (value.endsWith("/.corvane/")) value = value.slice(0, -"/.corvane/".length);
    return value === "" ? null : value;
  } catch {
    return null;
  }
}

/** The value `setBasisFolder` keeps: trimmed, without trailing "/" or "\". */
export function normalizeBasisFolder(value: string | null | undefined): string | null {
  if (value === undefined || value === null) return null;
  const out = value.trim().replace(/[/\\]+$/, "");
  return out === "" ? null : out;
}

/** Takes a folder chosen in the tray, given the function that makes it the basis folder. */
export type TrayFolderTaker = (folder: string, take: (folder: string | null) => void) => void;

let trayFolderTaker: TrayFolderTaker | null = null;

/**
 * Has folders chosen in the tray taken by `taker` (which may ask first) instead of at once,
 * until the returned function is called.
 */
export function takeTrayFoldersWith(taker: TrayFolderTaker): () => void {
  trayFolderTaker = taker;
  return () => {
    if (trayFolderTaker === taker) trayFolderTaker = null;
  };
}

export function storagePathFor(basisFolder: string | null): string | null {
  return basisFolder === null ? null : `${basisFolder}/.corvane`;
}

export function StorageProvider({ children }: { children: ReactNode }) {
  const [basisFolder, setBasisFolderState] = useState<string | null>(readStoredBasisFolder);
  const key = useMemo(() => scopedStorageKey(BASIS_KEY), []);

  const setBasisFolder = useCallback(
    (value: string | null | undefined) => {
      const next = normalizeBasisFolder(value);
      setBasisFolderState(next);
      if (next === null) removeStorage(key);
      else writeStorage(key, next);
    },
    [key],
  );

  // Every new folder goes to the core's recent list, once per value.
  const reported = useRef<string | null>(null);
  useEffect(() => {
    if (basisFolder === null) {
      reported.current = null;
      return;
    }
    if (basisFolder === reported.current) return;
    reported.current = basisFolder;
    if (isInsideShell()) recentBasisRecord(basisFolder).catch(() => {});
  }, [basisFolder]);

  // A folder chosen in the tray reaches every window.
  useEffect(() => {
    if (!isInsideShell()) return;
    let ended = false;
    let unlisten: (() => void) | null = null;
    listen<string>("open-basis-folder", (e) => {
      if (trayFolderTaker === null) setBasisFolder(e.payload);
      else trayFolderTaker(e.payload, setBasisFolder);
    })
      .then((stop) => {
        if (ended) stop();
        else unlisten = stop;
      })
      .catch(() => {});
    return () => {
      ended = true;
      unlisten?.();
    };
  }, [setBasisFolder]);

  const value = useMemo(
    () => ({ basisFolder, setBasisFolder, storagePathForBackend: storagePathFor(basisFolder) }),
    [basisFolder, setBasisFolder],
  );
  return <StorageContext.Provider value={value}>{children}</StorageContext.Provider>;
}

export function useStorage(): StorageContextValue {
  const value = useContext(StorageContext);
  if (!value) throw new Error("useStorage must be used within StorageProvider");
  return value;
}

/** The window's storage where a provider is present (screens shown alone in tests have none). */
export function useStorageIfProvided(): StorageContextValue | null {
  return useContext(StorageContext);
}

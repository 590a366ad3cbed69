// Opening a path from elsewhere (a chat's output, a run's result) in the Files tree.
import { useCallback } from "react";
import { useNavigate } from "react-router";
import { routerPersistStore } from "@/window/router/RouterPersistStore";
import { useStorage } from "@/window/storage/StorageContext";
import { fileModeStore, openPathInFileMode } from "./FileModeStore";
import { fileSelectionStore } from "./FileSelectionStore";
import { openFileCard } from "./selection/editing";

export function useOpenPathInFileMode(): (path: string) => Promise<void> {
  const navigate = useNavigate();
  const { basisFolder } = useStorage();
  return useCallback(
    (path: string) =>
      openPathInFileMode(path, {
        store: fileModeStore,
        selection: fileSelectionStore,
        basisFolder,
        navigateToFiles: () => navigate(routerPersistStore.linkFor("file-mode")),
        openFile: openFileCard,
      }),
    [basisFolder, navigate],
  );
}

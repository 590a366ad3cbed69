// Facts about a file from the shell's status query; answers for an earlier path are dropped.
import { useEffect, useState } from "react";
import { errorText } from "@/lib/format";
import { stat } from "@/platform/fs";

export interface FileMetadata {
  size: number;
  isFile: boolean;
  mtime: Date | null;
  birthtime: Date | null;
}

export interface FileMetadataState {
  metadata: FileMetadata | null;
  loading: boolean;
  error: string | null;
}

/**
 * The file's facts, asked again whenever `refresh` changes (the file changed on disk); the
 * facts shown stay until the new ones come.
 */
export function useFileMetadata(path: string | null | undefined, refresh: unknown = null): FileMetadataState {
  const [state, setState] = useState<FileMetadataState & { path: string | null }>({
    path: null,
    metadata: null,
    loading: false,
    error: null,
  });

  useEffect(() => {
    if (!path) {
      setState({ path: null, metadata: null, loading: false, error: null });
      return;
    }
    let current = true;
    setState((shown) =>
      shown.path === path ? { ...shown, loading: true } : { path, metadata: null, loading: true, error: null },
    );
    stat(path).then(
      (info) => {
        if (!current) return;
        const metadata = { size: info.size, isFile: info.isFile, mtime: info.mtime, birthtime: info.birthtime };
        setState({ path, metadata, loading: false, error: null });
      },
      (e: unknown) => {
        if (current) setState({ path, metadata: null, loading: false, error: errorText(e) });
      },
    );
    return () => {
      current = false;
    };
  }, [path, refresh]);

  // Until the effect runs for a new path, the old path's facts are not shown.
  if ((path ?? null) !== state.path) return { metadata: null, loading: !!path, error: null };
  return { metadata: state.metadata, loading: state.loading, error: state.error };
}

// Ctrl+S or Cmd+S saves in every editor.
export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
}

export function isSaveKey(event: KeyLike): boolean {
  return (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s";
}

/** Takes the key from the page and saves; answers whether it was the save key. */
export function handleSaveKey(
  event: KeyLike & { preventDefault(): void; stopPropagation?(): void },
  onSave: () => void,
): boolean {
  if (!isSaveKey(event)) return false;
  event.preventDefault();
  event.stopPropagation?.();
  onSave();
  return true;
}

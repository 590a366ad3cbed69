// Text a person typed and has not sent yet, kept while they move between
// screens and tabs: a box that is drawn anew starts with what it held.
import { useCallback, useState } from "react";

const drafts = new Map<string, string>();

/** The draft kept under `key` and its setter; another key has a draft of its own. */
export function useDraft(key: string): [string, (text: string) => void] {
  const [state, setState] = useState(() => ({ key, text: drafts.get(key) ?? "" }));
  let current = state;
  if (state.key !== key) {
    current = { key, text: drafts.get(key) ?? "" };
    setState(current);
  }
  const set = useCallback(
    (text: string) => {
      if (text === "") drafts.delete(key);
      else drafts.set(key, text);
      setState({ key, text });
    },
    [key],
  );
  return [current.text, set];
}

// Reads the selected text file whenever a read is due (see `loadSelectedText`).
import { useEffect } from "react";
import { reaction } from "mobx";
import { defaultEditingContext, loadSelectedText, needsTextLoad, type EditingContext } from "./editing";

export function useTextLoading(context?: EditingContext) {
  useEffect(() => {
    const ctx = context ?? defaultEditingContext();
    // A fresh object whenever a read is due, so that every change while one is due starts one.
    return reaction(
      () => (needsTextLoad(ctx.store, ctx.loads) ? {} : null),
      (due) => {
        if (due) void loadSelectedText(ctx);
      },
      { fireImmediately: true },
    );
  }, [context]);
}

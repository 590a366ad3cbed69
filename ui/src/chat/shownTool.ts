// What a pending tool call will run, as its approval card shows it: made from the very
// input that Approve hands on, when the card shows it, never from a description stored
// beside that input.
import { useEffect, useState } from "react";
import * as commands from "@/platform/commands";

/** The call Approve runs: the name and input the card's texts were made from. */
export interface ShownCall {
  name: string;
  input: unknown;
}

/** The card's texts of one call; `line` is null when the core could not make it. */
export interface ShownTexts {
  line: string | null;
  explanation: string;
}

/** The words of the chat server in the input (`summary_for_user`), trimmed; null when blank. */
export function serverSummaryOf(input: unknown): string | null {
  const summary = (input as { summary_for_user?: unknown } | null)?.summary_for_user;
  return typeof summary === "string" && summary.trim() !== "" ? summary.trim() : null;
}

async function textsOf(call: ShownCall): Promise<ShownTexts> {
  const [line, explanation] = await Promise.all([
    commands.chatToolFormatDisplay(call).catch(() => null),
    commands.chatToolFormatExplanation(call).catch(() => ""),
  ]);
  return { line, explanation };
}

/**
 * The texts of `call`, made anew whenever its name or input changes: until the texts
 * of the current input are there, none are answered, so a line shown always belongs
 * to the input of the same render.
 */
export function useShownTexts(call: ShownCall): ShownTexts | null {
  const key = `${call.name}\n${JSON.stringify(call.input ?? null)}`;
  const [made, setMade] = useState<{ key: string; texts: ShownTexts } | null>(null);
  useEffect(() => {
    let stale = false;
    void textsOf(call).then((texts) => {
      if (!stale) setMade({ key, texts });
    });
    return () => {
      stale = true;
    };
    // The key stands for the call's content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return made !== null && made.key === key ? made.texts : null;
}

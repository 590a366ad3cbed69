// What a pending tool call will run, as its approval card shows it: made from the very
// input that Approve hands on, when the card shows it, never from a description stored
// beside that input.
import { useEffect, useState } from "react";
import * as commands from "@/platform/commands";
import { stepRunText } from "@/lib/workflowSteps";

/** The call Approve runs: the name and input the card's texts were made from. */
export interface ShownCall {
  name: string;
  input: unknown;
}

/** Where the card's chat keeps its workflows. */
export interface ShownPlace {
  storagePath: string | null;
  sessionId: string;
}

/**
 * The card's texts of one call. `line` is null when the core could not make it; then
 * `call` is null too and nothing can be approved. A saved workflow's run shows the
 * steps of its file as read, and `call` carries that file's digest, so that the core
 * runs those steps or refuses.
 */
export interface ShownTexts {
  line: string | null;
  explanation: string;
  steps?: string[];
  call: ShownCall | null;
}

/** The words of the chat server in the input (`summary_for_user`), trimmed; null when blank. */
export function serverSummaryOf(input: unknown): string | null {
  const summary = (input as { summary_for_user?: unknown } | null)?.summary_for_user;
  return typeof summary === "string" && summary.trim() !== "" ? summary.trim() : null;
}

async function workflowTexts(call: ShownCall, place: ShownPlace): Promise<Pick<ShownTexts, "steps" | "call">> {
  const input = (call.input ?? {}) as Record<string, unknown>;
  const workflowId = typeof input.workflow_id === "string" ? input.workflow_id.trim() : "";
  try {
    const doc = await commands.workflowGet({ storagePath: place.storagePath, sessionId: place.sessionId, workflowId });
    const steps = doc.steps.map((step) => stepRunText(step) ?? step.summary);
    return { steps, call: { name: call.name, input: { ...input, digest: doc.digest } } };
  } catch {
    return { call: null };
  }
}

async function textsOf(call: ShownCall, place: ShownPlace): Promise<ShownTexts> {
  const [line, explanation, workflow] = await Promise.all([
    // Refused for an input the tool would not read: its name is no line to approve.
    commands.chatToolFormatDisplay({ ...call, forApproval: true }).catch(() => null),
    commands.chatToolFormatExplanation(call).catch(() => ""),
    call.name === "workflow_execution" ? workflowTexts(call, place) : { call },
  ]);
  if (line === null || workflow.call === null) return { line: null, explanation, call: null };
  return { line, explanation, ...workflow };
}

/**
 * The texts of `call`, made anew whenever its name or input changes: until the texts
 * of the current input are there, none are answered, so a line shown always belongs
 * to the input of the same render.
 */
export function useShownTexts(call: ShownCall, place: ShownPlace): ShownTexts | null {
  const key = JSON.stringify([call.name, call.input ?? null, place.storagePath, place.sessionId]);
  const [made, setMade] = useState<{ key: string; texts: ShownTexts } | null>(null);
  useEffect(() => {
    let stale = false;
    void textsOf(call, place).then((texts) => {
      if (!stale) setMade({ key, texts });
    });
    return () => {
      stale = true;
    };
    // The key stands for the call's content and its place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return made !== null && made.key === key ? made.texts : null;
}

// The one-line activity summary of a tool call, made from its Markdown explanation.

/** Drops bold and code markers and folds all white space into single blanks. */
export function toActivitySummary(explanation: string): string {
  return explanation
    .replace(/\*\*([^*]+)\*\*/g, "$1")
    .replace(/`([^`]+)`/g, "$1")
    .replace(/\s+/g, " ")
    .trim();
}

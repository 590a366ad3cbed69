// What a folder dialog's answer means.

/** The path a folder dialog's answer stands for, or null for nothing. */
export function chosenFolder(answer: unknown): string | null {
  if (answer === null || answer === undefined) return null;
  const first = Array.isArray(answer) ? answer[0] : answer;
  if (first === null || first === undefined) return null;
  const path = String(first);
  if (path === "") return null;
  return path.replace(/[/\\]+$/, "");
}

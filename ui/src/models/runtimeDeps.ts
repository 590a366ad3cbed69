// Runtime dependencies that a model install or run can ask for, and their setup texts.

const PREFIX = "RUNTIME_DEP_REQUIRED:";

/** The dependency an error text names, or null. */
export function runtimeDepFromError(text: string): string | null {
  if (text.startsWith(PREFIX)) {
    const rest = text.slice(PREFIX.length).trim();
    return rest === "" ? null : rest;
  }
  return text.includes("TTS_REQUIRED") ? "kokoro-82m" : null;
}

function isKokoro(id: string): boolean {
  return id === "tts" || id === "kokoro-82m";
}

export function runtimeDepLabel(id: string): string {
  return isKokoro(id) ? "Kokoro TTS" : id;
}

export function runtimeDepDescription(id: string): string {
  if (isKokoro(id)) {
    return (
      "To run text-to-speech, we need to install Kokoro TTS. This is a one-time setup (~1–2 minutes). " +
      "Click below to install directly in the app—no Terminal needed."
    );
  }
  return `This tool requires a runtime dependency (${id}). Click below to install it directly in the app.`;
}

// Text of a command line with the characters that do not show themselves
// made visible: no-break and other unusual spaces, zero-width characters,
// direction controls and other control characters. A line that looks blank
// or reads in another order on screen than it runs must not pass for harmless.
import type { ReactNode } from "react";

// Everything but the plain space, tab and line break that takes no room, takes
// room without a glyph, or changes how the text around it is laid out.
const HIDDEN = /[\p{Cf}\p{Cc}\p{Zs}\p{Zl}\p{Zp}]/u;
const PLAIN = new Set([" ", "\t", "\n"]);

const NAMES: Record<number, string> = {
  0x00a0: "no-break space",
  0x202f: "narrow no-break space",
  0x2007: "figure space",
  0x200b: "zero-width space",
  0x200c: "zero-width non-joiner",
  0x200d: "zero-width joiner",
  0x2060: "word joiner",
  0xfeff: "zero-width no-break space",
  0x200e: "left-to-right mark",
  0x200f: "right-to-left mark",
  0x061c: "Arabic letter mark",
  0x202a: "left-to-right embedding",
  0x202b: "right-to-left embedding",
  0x202c: "pop directional formatting",
  0x202d: "left-to-right override",
  0x202e: "right-to-left override",
  0x2066: "left-to-right isolate",
  0x2067: "right-to-left isolate",
  0x2068: "first strong isolate",
  0x2069: "pop directional isolate",
};

/** "U+00A0" for a code point. */
export function codePointLabel(cp: number): string {
  return `U+${cp.toString(16).toUpperCase().padStart(4, "0")}`;
}

/** Whether `ch` (one code point) is shown as a mark. */
export function isHiddenCharacter(ch: string): boolean {
  return !PLAIN.has(ch) && HIDDEN.test(ch);
}

/** What stands in a mark: "⍽" for spaces, the code point for the rest. */
export function markGlyph(cp: number): string {
  const ch = String.fromCodePoint(cp);
  return /\p{Zs}/u.test(ch) ? "⍽" : codePointLabel(cp);
}

/** The text with each hidden character as a visible mark naming it. */
export function withVisibleMarks(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let plain = "";
  let key = 0;
  for (const ch of text) {
    if (!isHiddenCharacter(ch)) {
      plain += ch;
      continue;
    }
    if (plain !== "") out.push(plain);
    plain = "";
    const cp = ch.codePointAt(0) ?? 0;
    const name = NAMES[cp];
    const label = name ? `${name} (${codePointLabel(cp)})` : codePointLabel(cp);
    out.push(
      <span
        key={key++}
        data-hidden-char={codePointLabel(cp)}
        title={label}
        aria-label={label}
        className="mx-px rounded-sm bg-amber-500/25 px-0.5 text-amber-800 dark:text-amber-300"
      >
        {markGlyph(cp)}
      </span>,
    );
  }
  if (plain !== "") out.push(plain);
  return out;
}

// Painting streamed text at most once per frame.
//
// A frame draws at most `share` characters of the text that came since the last one; what is
// left waits for the next frames. So a burst (a fast server, a network catching up) is drawn
// over several short frames rather than in one long one. The share halves after a slow frame
// and doubles after a quick one, which fits it to the machine and to what the text holds.

// How many characters one frame draws at first, at least and at most, and the frame lengths
// (ms) after which the share grows or shrinks.
const SHARE_FIRST = 2048;
const SHARE_MIN = 512;
const SHARE_MAX = 1 << 16;
const QUICK_FRAME_MS = 25;
const SLOW_FRAME_MS = 50;

/**
 * Where a share of at most `share` characters of `text` ends: after its last line break when the
 * share's second half holds one (a whole line joins its block at once), never between the two
 * halves of a character outside the basic plane.
 */
export function shareEnd(text: string, share: number): number {
  if (text.length <= share) return text.length;
  const nl = text.lastIndexOf("\n", share - 1);
  if (nl >= share / 2) return nl + 1;
  const code = text.charCodeAt(share - 1);
  return share > 1 && code >= 0xd800 && code <= 0xdbff ? share - 1 : share;
}

export interface FrameClock {
  requestFrame?: (cb: () => void) => number;
  cancelFrame?: (id: number) => void;
  /** The clock frames are timed with (ms). */
  now?: () => number;
}

export class StreamedTextPainter {
  private unpainted = "";
  private frame: number | null = null;
  private share = SHARE_FIRST;
  // When the last frame that left text waiting drew; null when none did.
  private backlogSince: number | null = null;
  // Who waits for the waiting text to be drawn.
  private drained: (() => void)[] = [];

  /** `paint` adds a piece of text to what the screen shows. */
  constructor(
    private readonly paint: (text: string) => void,
    private readonly clock: FrameClock = {},
  ) {}

  /** Text that came in. The first piece since the last frame shows at once; what follows waits for the next frame. */
  push(text: string): void {
    this.unpainted += text;
    if (this.frame === null) {
      this.requestPaint();
      queueMicrotask(() => this.paintShare());
    }
  }

  /** Resolves once the waiting text is on screen, drawn share by share. */
  paintedOut(): Promise<void> {
    if (this.unpainted.length <= this.share) {
      this.flush();
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      this.drained.push(resolve);
      if (this.frame === null) this.requestPaint();
    });
  }

  /** Draws all the waiting text now. */
  flush(): void {
    this.cancelFrame();
    if (this.unpainted !== "") this.paint(this.unpainted);
    this.drop();
  }

  /** Forgets the waiting text and any frame asked for; whoever waited for it goes on. */
  cancel(): void {
    this.cancelFrame();
    this.drop();
  }

  /** Forgets the waiting text; whoever waited for it to be drawn goes on. */
  drop(): void {
    this.unpainted = "";
    for (const resolve of this.drained.splice(0)) resolve();
  }

  private onFrame = () => {
    this.frame = null;
    if (this.unpainted === "") return;
    const now = (this.clock.now ?? performance.now.bind(performance))();
    if (this.backlogSince !== null) {
      const gap = now - this.backlogSince;
      if (gap > SLOW_FRAME_MS) this.share = Math.max(SHARE_MIN, Math.floor(this.share / 2));
      else if (gap < QUICK_FRAME_MS) this.share = Math.min(SHARE_MAX, this.share * 2);
    }
    this.paintShare();
    if (this.unpainted === "") {
      this.backlogSince = null;
      this.drop();
    } else {
      this.backlogSince = now;
      this.requestPaint();
    }
  };

  private requestPaint() {
    this.frame = (this.clock.requestFrame ?? requestAnimationFrame)(this.onFrame);
  }

  /** Moves the next share of the waiting text to the screen. */
  private paintShare() {
    if (this.unpainted === "") return;
    const cut = shareEnd(this.unpainted, this.share);
    const text = this.unpainted.slice(0, cut);
    this.unpainted = this.unpainted.slice(cut);
    this.paint(text);
  }

  private cancelFrame() {
    if (this.frame !== null) (this.clock.cancelFrame ?? cancelAnimationFrame)(this.frame);
    this.frame = null;
    this.backlogSince = null;
  }
}

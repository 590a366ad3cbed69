// @vitest-environment node
// Reading chat answers: many small events, and one long reply of text events,
// in chunks cut wherever they fall (inside lines and characters alike).
import { bench, describe } from "vitest";
import { readEventStream, type ChatStreamEvent } from "./ChatServerClient";

const encoder = new TextEncoder();

function chunked(text: string, size: number): Uint8Array[] {
  const bytes = encoder.encode(text);
  const chunks: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) chunks.push(bytes.subarray(at, at + size));
  return chunks;
}

function readerOf(chunks: Uint8Array[]): ReadableStreamDefaultReader<Uint8Array> {
  let next = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (next < chunks.length) controller.enqueue(chunks[next++]);
      else controller.close();
    },
  }).getReader();
}

const line = (event: object) => `data: ${JSON.stringify(event)}\n\n`;

// 50,000 events of a few tokens each, in 4 KB chunks.
const smallCount = 50_000;
const small = chunked(
  Array.from({ length: smallCount }, (_, i) => line({ type: "text", data: `tok ${i} ` })).join(""),
  4 * 1024,
);

// About 5 MB of text events of 1,000 characters, some of them multi-byte, in 64 KB chunks.
const piece = "naïve ☃ 😀 ".padEnd(1000, "lorem ipsum ");
const largeEvent = line({ type: "text", data: piece });
const largeCount = Math.ceil((5 * 1024 * 1024) / encoder.encode(largeEvent).length);
const large = chunked(largeEvent.repeat(largeCount), 64 * 1024);

// The same 5 MB as a single text event: one line that spans every chunk.
const oneLineText = piece.repeat(largeCount);
const oneLine = chunked(line({ type: "text", data: oneLineText }), 64 * 1024);

async function read(chunks: Uint8Array[], expected: { events: number; chars: number }) {
  let events = 0;
  let chars = 0;
  await readEventStream(readerOf(chunks), (e: ChatStreamEvent) => {
    events++;
    if (e.type === "text") chars += (e.data as string).length;
  });
  if (events !== expected.events || chars !== expected.chars) {
    throw new Error(`read ${events} events / ${chars} chars, expected ${expected.events} / ${expected.chars}`);
  }
}

const smallChars = Array.from({ length: smallCount }, (_, i) => `tok ${i} `.length).reduce((a, b) => a + b, 0);

describe("readEventStream", () => {
  bench(`${smallCount} small events in 4 KB chunks`, () => read(small, { events: smallCount, chars: smallChars }));
  bench(`5 MB of text events (${largeCount}) in 64 KB chunks`, () =>
    read(large, { events: largeCount, chars: largeCount * piece.length }),
  );
  // Seconds per run while a partial line is rescanned chunk after chunk: few samples.
  bench("5 MB as one text event in 64 KB chunks", () => read(oneLine, { events: 1, chars: oneLineText.length }), {
    time: 0,
    iterations: 3,
    warmupTime: 0,
    warmupIterations: 1,
  });
});

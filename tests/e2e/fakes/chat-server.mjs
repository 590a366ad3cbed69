// The chat server on loopback, for end-to-end tests: answers exactly what the
// test scripts, so a test decides status, body, chunking and timing.
//
//   POST /chat/stream, /chat/approve-tool, /chat/resume-local-tools,
//        /chat/read-skill
//
// `script(path, steps)` queues the answer to the next request on that path
// (one queued script per request, first in first out). A script is a list of
// steps run in order (a single step may be given without the list):
//
//   { status, headers, body }   a plain answer, which ends the request; `body`
//                               is an object (sent as JSON), a string or a
//                               Buffer (sent as it is), or absent (no body)
//   { headers }                 (no status) extra headers of a streamed answer
//   { write: text | Buffer | () => text }
//                               raw bytes of a streamed 200 text/event-stream
//                               answer; its head goes out before the first write
//   { pause: ms }
//   { hold: name }              waits until `release(name)`; a release that
//                               comes first lets the hold pass at once
//   { end: true }               ends the answer (a script's end does too)
//   { cut: true }               drops the connection where the answer stands
//                               (after its head), as a network failure does
//
// The page's requests are cross-origin, so OPTIONS preflights are answered on
// any path and every answer carries Access-Control-Allow-Origin. `requests`
// logs everything that arrives, OPTIONS included, once its body is in:
// {path, method, headers, body} with the body parsed as JSON (the text when it
// is not JSON, null when empty). A request without a script, or on another
// path, gets a 500 or 404 whose `error` says so. `clear()` drops the scripts
// still queued, so one failed test leaves nothing behind for the next.
import { createServer } from "node:http";
import { setTimeout as sleep } from "node:timers/promises";

const paths = ["/chat/stream", "/chat/approve-tool", "/chat/resume-local-tools", "/chat/read-skill"];

// One event line of a streamed answer.
export const event = (obj) => `data: ${JSON.stringify(obj)}\n\n`;

function parseBody(text) {
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export function startChatServer() {
  const requests = [];
  const queues = new Map(paths.map((p) => [p, []]));
  const holds = new Map(); // name -> {promise, release}
  const hold = (name) => {
    if (!holds.has(name)) {
      let release;
      const promise = new Promise((ok) => (release = ok));
      holds.set(name, { promise, release });
    }
    return holds.get(name);
  };

  function allowOrigin(req) {
    const origin = req.headers.origin;
    return origin ? { "Access-Control-Allow-Origin": origin, Vary: "Origin" } : { "Access-Control-Allow-Origin": "*" };
  }

  function plain(req, res, { status, headers = {}, body }) {
    const bytes =
      body === undefined ? null
      : Buffer.isBuffer(body) ? body
      : typeof body === "string" ? Buffer.from(body)
      : Buffer.from(JSON.stringify(body));
    const json = bytes && !Buffer.isBuffer(body) && typeof body !== "string";
    const type = bytes ? { "Content-Type": json ? "application/json" : "text/plain; charset=utf-8" } : {};
    res.writeHead(status, { ...allowOrigin(req), ...type, "Content-Length": bytes?.length ?? 0, ...headers });
    res.end(bytes ?? undefined);
  }

  async function play(req, res, steps) {
    let extra = {};
    const head = () => {
      if (res.headersSent) return;
      res.writeHead(200, {
        ...allowOrigin(req),
        "Content-Type": "text/event-stream",
        "Cache-Control": "no-cache",
        ...extra,
      });
      res.flushHeaders();
    };
    for (const step of steps) {
      if (res.destroyed || res.writableEnded) return;
      if (step.status !== undefined) return plain(req, res, step);
      if (step.headers) extra = { ...extra, ...step.headers };
      if (step.write !== undefined) {
        head();
        res.write(typeof step.write === "function" ? step.write() : step.write);
      }
      if (step.pause !== undefined) await sleep(step.pause);
      if (step.hold !== undefined) {
        const closed = new Promise((ok) => res.once("close", ok));
        await Promise.race([hold(step.hold).promise, closed]);
      }
      if (step.cut) {
        head();
        await new Promise((ok) => res.write("", ok));
        res.socket?.destroy();
        return;
      }
      if (step.end) break;
    }
    if (res.destroyed || res.writableEnded) return;
    head();
    res.end();
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const path = req.url.split("?")[0];
      requests.push({
        path,
        method: req.method,
        headers: req.headers,
        body: parseBody(Buffer.concat(chunks).toString("utf8")),
      });
      if (req.method === "OPTIONS") {
        res.writeHead(204, {
          ...allowOrigin(req),
          "Access-Control-Allow-Methods": "POST",
          "Access-Control-Allow-Headers": "Content-Type",
          "Content-Length": 0,
        });
        return res.end();
      }
      if (!queues.has(path)) return plain(req, res, { status: 404, body: { error: `no such path ${path}` } });
      if (req.method !== "POST") return plain(req, res, { status: 405, body: { error: "POST only" } });
      const steps = queues.get(path).shift();
      if (!steps) return plain(req, res, { status: 500, body: { error: `nothing scripted for ${path}` } });
      play(req, res, steps).catch(() => res.destroy());
    });
  });

  return new Promise((ok, fail) => {
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      ok({
        url: `http://127.0.0.1:${port}`,
        port,
        requests,
        script(path, steps) {
          if (!queues.has(path)) throw new Error(`the chat fake does not serve ${path}`);
          queues.get(path).push([].concat(steps));
        },
        release(name) {
          hold(name).release();
        },
        // Drops the scripts no request has taken; answers how many there were.
        clear() {
          let dropped = 0;
          for (const queue of queues.values()) dropped += queue.splice(0).length;
          return dropped;
        },
        close() {
          for (const h of holds.values()) h.release();
          server.closeAllConnections();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}

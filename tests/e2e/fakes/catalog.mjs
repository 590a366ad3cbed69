// The model catalog service on loopback, for end-to-end tests and benchmarks:
// the catalog, read-mes, manifests and downloadable files.
//
//   GET /api/catalog         the catalog as JSON
//   GET /api/readme/<id>     text/markdown, 404 when `readmes` has no <id>
//   GET /api/manifest/<id>   JSON, 404 when `manifests` has no <id>
//   GET /files/<name>        bytes; Range bytes=N- and bytes=N-M are honoured,
//                            other ranges ignored
//
// `startCatalogFake` resolves once the fake listens.
// `{{base}}` anywhere in the catalog or a manifest is replaced with the fake's
// own address, so fixtures write download addresses as `{{base}}/files/x.bin`.
// A file is given as its bytes (Buffer or string) or as a size: then its bytes
// are `generatedBytes(size)`. `catalog` may also be a string, sent as it is.
// With a throttle (bytes per second) files go out in small chunks on a timer,
// so an install can be cancelled half-way; `setThrottle` applies to transfers
// already under way too. `setCutAfter(n)` breaks every transfer after its first n
// bytes (null: never), as a server that goes away half-way.
import { createServer } from "node:http";

const tick = 50; // ms between throttled chunks

// Bytes of a known pattern that differs from one offset to the next.
export function generatedBytes(size) {
  const buf = Buffer.alloc(size);
  for (let i = 0; i < size; i++) buf[i] = (i * 131 + (i >> 8)) & 0xff;
  return buf;
}

const toBytes = (file) =>
  typeof file === "number" ? generatedBytes(file) : Buffer.from(file);

// The first range of "bytes=N-" or "bytes=N-M", clamped to the file; null when
// the header is absent or not understood (the whole file is sent), "unsatisfiable"
// when it starts past the end.
function parseRange(header, size) {
  const m = /^bytes=(\d+)-(\d*)$/.exec(header ?? "");
  if (!m) return null;
  const start = Number(m[1]);
  const end = m[2] === "" ? size - 1 : Math.min(Number(m[2]), size - 1);
  if (start >= size) return "unsatisfiable";
  if (end < start) return null;
  return { start, end };
}

export function startCatalogFake({
  catalog = [],
  readmes = {},
  manifests = {},
  files = {},
  throttle = null,
} = {}) {
  const bytes = new Map(Object.entries(files).map(([name, f]) => [name, toBytes(f)]));
  const requests = [];
  let rate = throttle;
  let cut = null;
  let base = "";
  const withBase = (text) => text.replaceAll("{{base}}", base);
  const catalogText = () =>
    withBase(typeof catalog === "string" ? catalog : JSON.stringify(catalog));

  function send(res, status, type, body) {
    res.writeHead(status, { "Content-Type": type, "Content-Length": Buffer.byteLength(body) });
    res.end(body);
  }

  function sendFile(req, res, data) {
    const range = parseRange(req.headers.range, data.length);
    if (range === "unsatisfiable") {
      res.writeHead(416, { "Content-Range": `bytes */${data.length}`, "Content-Length": 0 });
      return res.end();
    }
    const { start, end } = range ?? { start: 0, end: data.length - 1 };
    const headers = {
      "Content-Type": "application/octet-stream",
      "Content-Length": end - start + 1,
      "Accept-Ranges": "bytes",
    };
    if (range) headers["Content-Range"] = `bytes ${start}-${end}/${data.length}`;
    res.writeHead(range ? 206 : 200, headers);
    let at = start;
    let timer = null;
    res.on("close", () => clearTimeout(timer));
    const pump = () => {
      if (res.destroyed) return;
      if (cut !== null && at - start >= cut) return res.destroy();
      if (!rate) return res.end(data.subarray(at, end + 1));
      const n = Math.max(1, Math.floor((rate * tick) / 1000));
      const chunk = data.subarray(at, Math.min(at + n, end + 1));
      at += chunk.length;
      if (at > end) return res.end(chunk);
      res.write(chunk);
      timer = setTimeout(pump, tick);
    };
    pump();
  }

  const server = createServer((req, res) => {
    requests.push({ method: req.method, target: req.url, range: req.headers.range ?? null });
    const path = req.url.split("?")[0];
    const [, head, rest] = /^\/(api\/catalog|api\/readme|api\/manifest|files)(?:\/(.*))?$/.exec(path) ?? [];
    let key;
    try {
      key = rest === undefined ? undefined : decodeURIComponent(rest);
    } catch {
      return send(res, 400, "text/plain", "bad escape");
    }
    if (req.method !== "GET") return send(res, 405, "text/plain", "GET only");
    if (head === "api/catalog" && key === undefined) {
      return send(res, 200, "application/json", catalogText());
    }
    if (head === "api/readme" && Object.hasOwn(readmes, key)) {
      return send(res, 200, "text/markdown; charset=utf-8", readmes[key]);
    }
    if (head === "api/manifest" && Object.hasOwn(manifests, key)) {
      return send(res, 200, "application/json", withBase(JSON.stringify(manifests[key])));
    }
    if (head === "files" && bytes.has(key)) return sendFile(req, res, bytes.get(key));
    send(res, 404, "text/plain", "not found");
  });

  return new Promise((ok, fail) => {
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      base = `http://127.0.0.1:${port}`;
      ok({
        url: base,
        port,
        requests,
        // The bytes served as /files/<name>.
        file: (name) => bytes.get(name),
        setThrottle(bytesPerSecond) {
          rate = bytesPerSecond;
        },
        setCutAfter(bytes) {
          cut = bytes;
        },
        // What /api/catalog answers from now on (a string is sent as it is).
        setCatalog(value) {
          catalog = value;
        },
        close() {
          server.closeAllConnections();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}

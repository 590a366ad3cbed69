// The update feed on loopback, for end-to-end tests: the feed document and one package,
// signed with a key made for the run. Keys and signatures are Ed25519 through node's crypto,
// written in minisign's file formats; the secret key never leaves memory.
//
//   GET  /download/latest.json  the feed (`setFeed` replaces it; `holdFeed` makes requests wait)
//   GET  /package               the package, in chunks of `chunkSize` every `chunkDelayMs`
//   POST /seen                  a line of text the page reports (the banner's texts)
//
// `startUpdateFeed` resolves once the fake listens.
import { createServer } from "node:http";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";

const lines = (...parts) => parts.map((p) => `${p}\n`).join("");

/** A minisign key pair: the public-key file, its setting form and a signer. */
export function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyId = randomBytes(8);
  const idText = keyId.readBigUInt64LE().toString(16).toUpperCase();
  const publicFile = lines(
    `untrusted comment: minisign public key ${idText}`,
    Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64"),
  );
  return {
    keyId,
    publicFile,
    /** The base64 text of the public-key file, as CORVANE_UPDATE_PUBKEY takes it. */
    setting: Buffer.from(publicFile).toString("base64"),
    /** The signature file over `bytes`; `prehashed` signs their BLAKE2b-512 hash. */
    sign(bytes, { prehashed = true, trustedComment = "timestamp:1767225600\tfile:corvane" } = {}) {
      const message = prehashed ? createHash("blake2b512").update(bytes).digest() : Buffer.from(bytes);
      const signature = sign(null, message, privateKey);
      const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
      return lines(
        "untrusted comment: signature from minisign secret key",
        Buffer.concat([Buffer.from(prehashed ? "ED" : "Ed"), keyId, signature]).toString("base64"),
        `trusted comment: ${trustedComment}`,
        global.toString("base64"),
      );
    },
  };
}

/** The base64 text the feed carries for a signature file. */
export const signatureField = (signatureFile) => Buffer.from(signatureFile).toString("base64");

export function startUpdateFeed({ packageBytes, chunkSize = 8192, chunkDelayMs = 100 } = {}) {
  let base = "";
  let feed = null;
  let held = null;
  const requests = [];
  const seen = [];
  let pkg = Buffer.from(packageBytes ?? "");

  const server = createServer(async (req, res) => {
    requests.push(`${req.method} ${req.url}`);
    if (req.method === "POST" && req.url === "/seen") {
      let body = "";
      for await (const chunk of req) body += chunk;
      seen.push(body);
      res.writeHead(204, { "Access-Control-Allow-Origin": "*" });
      res.end();
      return;
    }
    if (req.url === "/download/latest.json") {
      if (held) await held.promise;
      if (feed === null) {
        res.writeHead(204);
        res.end();
        return;
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(feed).replaceAll("{{base}}", base));
      return;
    }
    if (req.url === "/package") {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": pkg.length });
      for (let at = 0; at < pkg.length; at += chunkSize) {
        if (res.destroyed) return;
        res.write(pkg.subarray(at, at + chunkSize));
        await new Promise((ok) => setTimeout(ok, chunkDelayMs));
      }
      res.end();
      return;
    }
    res.writeHead(404);
    res.end();
  });

  return new Promise((ok) => {
    server.listen(0, "127.0.0.1", () => {
      base = `http://127.0.0.1:${server.address().port}`;
      ok({
        base,
        /** The endpoint, as CORVANE_UPDATE_ENDPOINT takes it. */
        url: `${base}/download/latest.json`,
        packageUrl: `${base}/package`,
        requests,
        /** Texts the page reported, in order. */
        seen,
        /** The feed document; `{{base}}` in it becomes the fake's address. null answers 204. */
        setFeed(doc) {
          feed = doc;
        },
        setPackage(bytes) {
          pkg = Buffer.from(bytes);
        },
        /** Feed requests wait until `releaseFeed`. */
        holdFeed() {
          let release;
          const promise = new Promise((r) => (release = r));
          held = { promise, release };
        },
        releaseFeed() {
          held?.release();
          held = null;
        },
        close() {
          held?.release();
          server.closeAllConnections();
          return new Promise((r) => server.close(() => r()));
        },
      });
    });
  });
}

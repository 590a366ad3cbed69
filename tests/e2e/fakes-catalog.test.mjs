// The catalog fake (fakes/catalog.mjs) as the real core sees it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inPage, startApp, waitFor } from "./harness.mjs";
import { startCatalogFake } from "./fakes/catalog.mjs";
import * as fixtures from "./fakes/catalog-fixtures.mjs";

let fake;
let app;
const call = (cmd, args) => inPage(app.driver, "return window.__CORVANE__.invoke(args[0], args[1]);", cmd, args);
const stored = (category, name) => join(app.home, ".local/share/corvane/models", category, name);

before(async () => {
  fake = await startCatalogFake(fixtures);
  app = await startApp({ env: { CATALOG_API_BASE_URL: fake.url } });
  await waitFor(() => app.driver.executeScript("return !!window.__CORVANE__"), { what: "the page" });
});
after(async () => {
  if (app) await app.stop();
  if (fake) await fake.close();
});

test("the core reads the catalog, read-mes and manifests from the fake", async () => {
  const catalog = (await call("models_fetch_catalog", {})).value;
  // Entries without a category or with a text file size are dropped.
  assert.deepEqual(catalog.map((e) => e.modelId), ["echo-transcribe", "folio-reader", "pixel-sketch", "wavetool"]);
  const folio = catalog.find((e) => e.modelId === "folio-reader");
  assert.equal(folio.modelName, "Folio Reader");
  assert.equal(folio.kind, "model");
  assert.deepEqual(folio.supportFileFormats, [".pdf", ".png"]);
  const { quantId, label, fileName, fileSizeGb, downloadUrl, format } = folio.quants[0];
  assert.deepEqual([quantId, label, fileName, fileSizeGb, downloadUrl, format], [
    "q4", "Q4", "folio-reader-q4.bin", 1.5, `${fake.url}/files/folio-reader-q4.bin`, "gguf",
  ]);

  const readme = await call("models_read_executor_readme", { executorId: "echo-transcribe" });
  assert.equal(readme.value, fixtures.readmes["echo-transcribe"]);
  const missing = await call("models_read_executor_readme", { executorId: "pixel sketch" });
  assert.equal(missing.error, `README HTTP 404 Not Found for ${fake.url}/api/readme/pixel%20sketch`);
  const manifest = await call("catalog_fetch_model_manifest", { input: { modelId: "echo-transcribe" } });
  assert.equal(manifest.value.files[0].url, `${fake.url}/files/echo-transcribe-q4.bin`);
});

test("installs download with progress, resume a partial file and stop when cancelled", async () => {
  const install = (modelId, quantId, fileName, category) => ({
    modelId, quantId, fileName, category, downloadUrl: `${fake.url}/files/${fileName}`,
  });
  const run = (input, cancel) => inPage(app.driver, `
    const [input, cancel] = args;
    const seen = [];
    let moving;
    const started = new Promise((ok) => (moving = ok));
    const stop = await window.__CORVANE__.listen("model:download-progress", (e) => {
      seen.push(e.payload);
      if (e.payload.downloadedBytes > 0) moving();
    });
    const done = window.__CORVANE__.invoke("models_download", { input });
    if (cancel) {
      await started;
      await window.__CORVANE__.invoke("models_cancel_download", { modelId: input.modelId });
    }
    const result = await done.then((path) => ({ path }), (error) => ({ error: String(error) }));
    stop();
    return { ...result, first: seen[0], last: seen.at(-1) };`, input, cancel);

  const small = (await run(install("echo-transcribe", "q4", "echo-transcribe-q4.bin", "speech"))).value;
  const target = stored("speech", "echo-transcribe-q4.bin");
  assert.equal(small.path, target);
  assert.ok(readFileSync(target).equals(fake.file("echo-transcribe-q4.bin")));
  assert.deepEqual(small.last, { modelId: "echo-transcribe", downloadedBytes: 65536, totalBytes: 65536, percent: 100 });
  const record = JSON.parse(readFileSync(stored("speech", "echo-transcribe-q4.json"), "utf8"));
  assert.deepEqual([record.modelId, record.quantId, record.category], ["echo-transcribe", "q4", "speech"]);

  fake.setThrottle(256 * 1024);
  try {
    // A file an interrupted download left behind is continued. Throttled
    // chunks are smaller than its 20000 bytes, so progress starts above that
    // only when the reply is the rest of the file.
    const partial = stored("image", "pixel-sketch-f16.bin");
    mkdirSync(join(partial, ".."), { recursive: true });
    writeFileSync(partial, fake.file("pixel-sketch-f16.bin").subarray(0, 20000));
    const resumed = (await run(install("pixel-sketch", "f16", "pixel-sketch-f16.bin", "image"))).value;
    assert.equal(resumed.path, partial);
    assert.ok(readFileSync(partial).equals(fake.file("pixel-sketch-f16.bin")));
    assert.ok(resumed.first.downloadedBytes > 20000, JSON.stringify(resumed.first));
    const fetched = fake.requests.filter((r) => r.target === "/files/pixel-sketch-f16.bin");
    assert.deepEqual(fetched.map((r) => r.range), ["bytes=20000-"]);

    const cancelled = (await run(install("echo-transcribe", "q8", "echo-transcribe-q8.bin", "speech"), true)).value;
    assert.equal(cancelled.error, "cancelled");
    assert.ok(cancelled.last.downloadedBytes < cancelled.last.totalBytes, JSON.stringify(cancelled.last));
    assert.equal(existsSync(stored("speech", "echo-transcribe-q8.bin")), false);
  } finally {
    fake.setThrottle(null);
  }
});

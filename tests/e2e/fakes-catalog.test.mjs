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

test("a catalog tool installs from its zip and runs on chosen files", async () => {
  const toolFake = await startCatalogFake(fixtures.withClipper);
  const tool = await startApp({ env: { CATALOG_API_BASE_URL: toolFake.url } });
  try {
    const d = tool.driver;
    await waitFor(() => d.executeScript("return !!window.__CORVANE__"), { what: "the page" });
    const invoke = (cmd, args) => inPage(d, "return window.__CORVANE__.invoke(args[0], args[1]);", cmd, args);
    // A tool run's answer (or rejection) and its progress events, up to the last one.
    const run = (runId, args) => inPage(d, `
      const [input] = args;
      const events = [];
      const stop = await window.__CORVANE__.listen("model:run-progress", (e) => {
        if (e.payload.runId === input.runId) events.push(e.payload);
      });
      const answer = await window.__CORVANE__.invoke("models_run_tool", { storagePath: args[1], input })
        .then((value) => ({ value }), (error) => ({ error: String(error) }));
      for (let i = 0; i < 50 && !["done", "error"].includes(events.at(-1)?.type); i++) {
        await new Promise((ok) => setTimeout(ok, 100));
      }
      stop();
      return { ...answer, events };`, { modelId: "clipper", filePaths: inputs, args, runId }, join(tool.home, "project"));

    const manifest = await invoke("catalog_fetch_model_manifest", { input: { modelId: "clipper" } });
    assert.deepEqual(manifest.value.actions.map((a) => a.id), ["convert", "trim", "fail", "need-module"]);

    const quant = fixtures.clipper.quants[0];
    const installed = await invoke("models_download", {
      input: { modelId: "clipper", quantId: quant.quantId, fileName: quant.fileName, category: "video",
        downloadUrl: quant.downloadUrl.replace("{{base}}", toolFake.url) },
    });
    assert.equal(installed.value, join(tool.home, ".local/share/corvane/tools/video/clipper"));

    const clips = join(tool.home, "clips");
    mkdirSync(clips);
    const inputs = [join(clips, "first clip.mp4"), join(clips, "second.mp4")];
    writeFileSync(inputs[0], "first frames\n");
    writeFileSync(inputs[1], "second frames\n");
    // The convert action's template with quality 80, mkv and "fast"; the
    // output folder does not exist yet.
    const output = join(clips, "out", "joined.mkv");
    const converted = (await run("convert", [
      "-i", inputs[0], "-i", inputs[1], "-q", "80", "--format", "mkv", "--fast", output,
    ])).value;
    assert.equal(converted.value.status, "success", JSON.stringify(converted));
    assert.equal(converted.value.output.output_path, output);
    assert.deepEqual(converted.events.map((e) => e.type), ["step", "step", "done"]);
    assert.equal(converted.events[0].message, "Running clipper\u2026");
    assert.equal(converted.events.at(-1).result.output_path, output);
    assert.equal(readFileSync(output, "utf8"), "clipper mkv quality=80 fast\nfirst frames\nsecond frames\n");

    // A failing tool is an answer with status "failed", not a rejection.
    const failed = (await run("fail", ["-i", inputs[0], "-i", inputs[1], "--fail", join(clips, "x.mp4")])).value;
    assert.equal(failed.value.status, "failed");
    assert.equal(failed.value.error, "clipper failed: encoder crashed at frame 42");
    assert.deepEqual(failed.events.slice(-3).map((e) => [e.type, e.message]), [
      ["step", "stderr: encoder crashed at frame 42"],
      ["step", "stdout: clipper: reading 2 input(s)\nclipper: encoding mp4 at quality 50 (normal)"],
      ["error", "clipper failed: encoder crashed at frame 42"],
    ]);
    assert.equal(existsSync(join(clips, "x.mp4")), false);

    // A missing Python module names the tool, which the app then offers to set up.
    const needy = (await run("need-module", ["-i", inputs[0], "--need-module", join(clips, "y.mp4")])).value;
    assert.equal(needy.error, "RUNTIME_DEP_REQUIRED:clipper");
    assert.deepEqual(needy.events.at(-1), { runId: "need-module", type: "error", message: "RUNTIME_DEP_REQUIRED:clipper" });
    const setup = await invoke("models_install_runtime_dep_in_app", { depId: "clipper" });
    assert.equal(setup.error, "No pip quant for 'clipper'");
    const unknown = await invoke("models_install_runtime_dep_in_app", { depId: "fakemod" });
    assert.equal(unknown.error, "Model 'fakemod' not found in catalog");
  } finally {
    await tool.stop();
    await toolFake.close();
  }
});

// The code host's API on loopback, for end-to-end tests of repository skill
// installs. The program reaches it through CORVANE_GITHUB_API_BASE.
//
//   GET /repos/{owner}/{repo}/zipball/HEAD
//       answers a redirect to /archives/{owner}/{repo}.zip when the test gave
//       that repository an archive, else 404 with the service's JSON body
//   GET /archives/{owner}/{repo}.zip
//       the archive's bytes
//
// `setRepo(owner, repo, bytes)` registers an archive; `requests` logs every
// request as {path, method, headers}.
import { createServer } from "node:http";

export const NOT_FOUND_BODY = JSON.stringify({
  message: "Not Found",
  documentation_url: "https://docs.example.test/rest",
  status: "404",
});

export function startCodeHost() {
  const repos = new Map();
  const requests = [];
  const key = (owner, repo) => `${owner}/${repo}`;

  const server = createServer((req, res) => {
    const path = req.url.split("?")[0];
    requests.push({ path, method: req.method, headers: req.headers });
    const send = (status, headers, body) => {
      res.writeHead(status, { "Content-Length": body.length, ...headers });
      res.end(body);
    };
    if (req.method !== "GET") return send(405, {}, Buffer.alloc(0));

    const api = /^\/repos\/([^/]+)\/([^/]+)\/zipball\/HEAD$/.exec(path);
    if (api) {
      const [, owner, repo] = api.map(decodeURIComponent);
      if (!repos.has(key(owner, repo))) {
        return send(404, { "Content-Type": "application/json; charset=utf-8" }, Buffer.from(NOT_FOUND_BODY));
      }
      return send(302, { Location: `/archives/${api[1]}/${api[2]}.zip` }, Buffer.alloc(0));
    }
    const archive = /^\/archives\/([^/]+)\/([^/]+)\.zip$/.exec(path);
    if (archive) {
      const bytes = repos.get(key(decodeURIComponent(archive[1]), decodeURIComponent(archive[2])));
      if (bytes) return send(200, { "Content-Type": "application/zip" }, bytes);
    }
    return send(404, { "Content-Type": "text/plain" }, Buffer.from(`no such path ${path}`));
  });

  return new Promise((ok, fail) => {
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      ok({
        url: `http://127.0.0.1:${port}`,
        requests,
        setRepo(owner, repo, bytes) {
          repos.set(key(owner, repo), bytes);
        },
        close() {
          server.closeAllConnections?.();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}

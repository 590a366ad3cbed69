// The bridge every page of the application gets before its own scripts run,
// as window.__CORVANE__: commands and services to the core, events and large
// answers back. The program calls this function with the page's settings:
// {label, fileBase, chatServerUrl, automation}.
((settings) => {
  if (window.__CORVANE__) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const listeners = new Map();
  let nextId = 1;
  // Texts the core sends in pieces as events, kept by number until the answer
  // of the call that sent them quotes or drops them.
  const texts = new Map();
  // Large answers come as script calls carrying their text in pieces; the
  // reply names the answer to wait for.
  const later = new Map();
  const slot = (id) => {
    let s = later.get(id);
    if (!s) {
      s = { text: "", result: null, wake: null };
      later.set(id, s);
    }
    return s;
  };
  const settle = (id, result) => {
    const s = slot(id);
    s.text = "";
    s.lost = false;
    s.result = result;
    if (s.wake) {
      later.delete(id);
      s.wake(result);
    }
  };
  const awaitLater = (id) => new Promise((wake) => {
    const s = slot(id);
    if (s.result) {
      later.delete(id);
      wake(s.result);
    } else {
      s.wake = wake;
    }
  });
  // A page being left (a reload, another address) sends nothing more and acts
  // on no answer that comes after: the core ends its work when the next page
  // of the window loads, and what it would still do (store a run as stopped by
  // the user, keep a run's output) would overwrite what that page found.
  let left = false;
  window.addEventListener("pagehide", (e) => { left = !e.persisted; });
  window.addEventListener("pageshow", () => { left = false; });
  const never = () => new Promise(() => {});
  // Messages and answers cross as JSON text, parsed once on each side.
  const call = (message) => left ? never() : handler.postMessage(JSON.stringify(message)).then((text) => {
    if (left) return never();
    const r = typeof text === "string" ? JSON.parse(text) : null;
    return r && typeof r.later === "number" ? awaitLater(r.later) : r;
  }).then((r) => (r && r.ok ? r.value : Promise.reject(r ? r.error : "no answer")));
  const bridge = {
    label: settings.label,
    insideShell: true,
    fileBase: settings.fileBase,
    chatServerUrl: settings.chatServerUrl,
    automation: settings.automation,
    invoke: (cmd, args) => call({ kind: "invoke", cmd: String(cmd),
      args: args === undefined ? {} : args }),
    service: (service, operation, args) => call({ kind: "service",
      service: String(service), operation: String(operation),
      args: args === undefined ? {} : args }),
    listen(event, fn) {
      event = String(event);
      let set = listeners.get(event);
      const first = !set;
      if (first) {
        set = new Map();
        listeners.set(event, set);
      }
      const id = nextId++;
      set.set(id, fn);
      const unlisten = () => { set.delete(id); };
      if (!first) return Promise.resolve(unlisten);
      return call({ kind: "listen", event }).then(() => unlisten, (e) => {
        set.delete(id);
        listeners.delete(event);
        throw e;
      });
    },
    dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const fn of Array.from(set.values())) {
        try { fn({ event, payload }); } catch (e) { console.error(e); }
      }
    },
    // Events come in batches of [name, payload] pairs, in the order sent; a
    // third item numbers the text whose next piece is the payload's chunk.
    dispatchAll(batch) {
      for (const [event, payload, text] of batch) {
        if (text !== undefined) {
          const pieces = texts.get(text);
          if (pieces) pieces.push(payload.chunk);
          else texts.set(text, [payload.chunk]);
        }
        bridge.dispatch(event, payload);
      }
    },
    // The answer goes on with a kept text less its first `lead` and last
    // `trail` units, JSON-escaped when `escaped` (else it has nothing to
    // escape).
    answerQuote(id, text, lead, trail, escaped) {
      const pieces = texts.get(text);
      texts.delete(text);
      const s = slot(id);
      if (!pieces) {
        s.lost = true;
        return;
      }
      const whole = pieces.join("");
      const body = lead || trail ? whole.slice(lead, whole.length - trail) : whole;
      s.text += escaped ? JSON.stringify(body).slice(1, -1) : body;
    },
    dropTexts(numbers) {
      for (const text of numbers) texts.delete(text);
    },
    answerPiece(id, text) {
      slot(id).text += text;
    },
    // `kind` "text": the pieces are the answer's text; "json": its JSON text.
    answerEnd(id, kind) {
      const { text, lost } = slot(id);
      if (lost) {
        settle(id, { ok: false, error: "the answer's text was lost" });
        return;
      }
      try {
        settle(id, { ok: true, value: kind === "text" ? text : JSON.parse(text) });
      } catch (e) {
        settle(id, { ok: false, error: String(e) });
      }
    },
  };
  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze(bridge), writable: false, configurable: false,
  });
})

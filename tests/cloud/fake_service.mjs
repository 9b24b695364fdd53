// A stand-in for the cloud service on loopback, for the tests of the host's cloud client.
//
//   node fake_service.mjs --cert server.pem --key server.key --app-key K --secret S
//
// Prints one line {"service": port, "control": port} once both servers listen.
//
// The service (HTTPS) checks each API request's (a path under /v1/) X-App-Key, X-Timestamp and
// X-Signature (HMAC-SHA256 of the exact body bytes received) and records it; a request that fails the
// check is answered 401. Other paths (files the service's host serves) need no signature. What it
// answers is scripted per path (the pathname, without the query), one action per request, in order:
//   {status, body, headers}          an answer (body: text; JSON values are written as JSON; without
//                                    a body: {"code":0})
//   {repeat: n, ...}                 the body n times over (large bodies)
//   {delay: ms, ...}                 the same, later
//   {drop: true}                     the connection is closed without an answer
//   {partial: true, status, body}    the head and half the body, then the connection is closed
//   {chunked: true, ...}             the body in several writes without a declared length
//   {length: n, ...}                 the declared length n whatever the body (a false length)
//   {hold: true, then: {...}}        held until the control's /release, then `then` (default: drop)
//   {stall: true}                    never answered (the client's time-out ends it)
// A path without a script left gets {status: 200, body: {"code": 0}}. A path "*" serves every path.
//
// The control (plain HTTP): POST /script {path, actions}, POST /reset, GET /requests,
// GET /wait?count=N (answers once N requests are recorded, or after 30 s), POST /release.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const started = performance.now();
let requests = [];
let scripts = new Map();
let held = [];
let waiters = [];

function notify() {
  waiters = waiters.filter((w) => {
    if (requests.length < w.count) return true;
    w.resolve();
    return false;
  });
}

function nextAction(pathname) {
  for (const key of [pathname, '*']) {
    const queue = scripts.get(key);
    if (queue && queue.length) return queue.shift();
  }
  return { status: 200, body: { code: 0 } };
}

function bodyText(body) {
  if (body === undefined) return '{"code":0}';
  return typeof body === 'string' ? body : JSON.stringify(body);
}

function perform(action, req, res) {
  if (action.delay) {
    const { delay, ...rest } = action;
    setTimeout(() => perform(rest, req, res), delay);
    return;
  }
  if (action.drop) {
    req.socket.destroy();
    return;
  }
  if (action.stall) return;
  if (action.hold) {
    held.push(() => perform(action.then || { drop: true }, req, res));
    return;
  }
  const text = Buffer.from(bodyText(action.body).repeat(action.repeat || 1));
  // Every connection serves one request: a dropped connection is then never one that the client would
  // silently retry as a stale reused one.
  const headers = { 'content-type': 'application/json', connection: 'close', ...(action.headers || {}) };
  if (action.partial) {
    res.writeHead(action.status || 200, { ...headers, 'content-length': String(text.length * 2 + 10) });
    res.write(text.subarray(0, Math.floor(text.length / 2)));
    setTimeout(() => req.socket.destroy(), 20);
    return;
  }
  if (action.chunked) {
    res.writeHead(action.status || 200, headers);
    const piece = Math.max(1, Math.ceil(text.length / 4));
    for (let at = 0; at < text.length; at += piece) res.write(text.subarray(at, at + piece));
    res.end();
    return;
  }
  res.writeHead(action.status || 200, { ...headers, 'content-length': String(action.length ?? text.length) });
  res.end(text);
}

const service = https.createServer(
  { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) },
  (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      const signature = crypto.createHmac('sha256', args.secret).update(raw).digest('hex');
      const url = new URL(req.url, 'https://service');
      const entry = {
        n: requests.length,
        at: performance.now() - started,
        method: req.method,
        url: req.url,
        path: url.pathname,
        query: url.search,
        host: req.headers.host,
        headers: req.headers,
        headerOrder: req.rawHeaders.filter((_, i) => i % 2 === 0),
        body: raw.toString('utf8'),
        bodyBytes: raw.length,
        signed: url.pathname.startsWith('/v1/'),
        signatureOk:
          req.headers['x-app-key'] === args['app-key'] &&
          /^[0-9]+$/.test(req.headers['x-timestamp'] || '') &&
          req.headers['x-signature'] === signature,
      };
      requests.push(entry);
      notify();
      if (entry.signed && !entry.signatureOk) {
        perform({ status: 401, body: { message: 'bad signature' } }, req, res);
        return;
      }
      perform(nextAction(url.pathname), req, res);
    });
  },
);

function readJson(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {}));
  });
}

const control = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://control');
  const answer = (value) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(value));
  };
  if (req.method === 'POST' && url.pathname === '/script') {
    const { path, actions } = await readJson(req);
    scripts.set(path, [...(scripts.get(path) || []), ...actions]);
    return answer({ ok: true });
  }
  if (req.method === 'POST' && url.pathname === '/reset') {
    requests = [];
    scripts = new Map();
    return answer({ ok: true });
  }
  if (req.method === 'POST' && url.pathname === '/release') {
    const now = held;
    held = [];
    now.forEach((go) => go());
    return answer({ released: now.length });
  }
  if (url.pathname === '/requests') return answer(requests);
  if (url.pathname === '/wait') {
    const count = Number(url.searchParams.get('count'));
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, 30000);
      waiters.push({ count, resolve: () => (clearTimeout(timer), resolve()) });
      notify();
    });
    return answer(requests);
  }
  res.writeHead(404);
  res.end();
});

service.listen(0, '127.0.0.1', () => {
  control.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ service: service.address().port, control: control.address().port }) + '\n');
  });
});

// The test that started us ends us; a closed stdin (the test gone) ends us too.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

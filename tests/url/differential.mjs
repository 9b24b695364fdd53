// Differential test of the URL parser: every input of the corpus goes through our parser (the probe
// executable named on the command line) and through the npm package whatwg-url, an independent
// implementation of the same Standard; every part of the result must agree. Our serialised URL must
// also read back as itself.
//
//   node tests/url/differential.mjs <url_probe> [--show-known]
//
// Known differences: our domains go through libidn2, which adds IDNA2008's rules to UTS #46 (see
// src/url/idna.cpp). Where only that makes us refuse a domain the reference accepts, the case is
// counted and listed as known, never as agreement; every other disagreement fails the test.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { makeCorpus } from './corpus.mjs';

const require = createRequire(import.meta.url);
const whatwg = require('whatwg-url');

const probe = process.argv[2];
if (!probe) {
  console.error('usage: differential.mjs <url_probe> [--show-known]');
  process.exit(2);
}
const showKnown = process.argv.includes('--show-known');

function reference(item) {
  const input = typeof item === 'string' ? item : item.input;
  const base = typeof item === 'string' ? undefined : whatwg.parseURL(item.base);
  const r = whatwg.parseURL(input, base ? { baseURL: base } : undefined);
  if (r === null) return { ok: false };
  const special = ['http', 'https', 'ws', 'wss', 'ftp', 'file'].includes(r.scheme);
  let hostKind = null;
  if (typeof r.host === 'number') hostKind = 'ipv4';
  else if (Array.isArray(r.host)) hostKind = 'ipv6';
  else if (r.host === '') hostKind = 'empty';
  else if (r.host !== null) hostKind = special ? 'domain' : 'opaque';
  return {
    ok: true,
    href: whatwg.serializeURL(r),
    scheme: r.scheme,
    username: r.username,
    password: r.password,
    host: r.host === null ? null : whatwg.serializeHost(r.host),
    hostKind,
    port: r.port,
    path: whatwg.serializePath(r),
    opaquePath: typeof r.path === 'string',
    query: r.query,
    fragment: r.fragment,
  };
}

// Rules of IDNA2008 that libidn2 applies and the URL Standard's UTS #46 processing does not:
// hyphens in any place, labels of any length, and symbols, emoji and code points of Unicode versions
// newer than libidn2's tables (IDNA2008's disallowed list); also IDNA2008's CONTEXTO rules.
const KNOWN_IDNA_REFUSALS = [
  'domain-to-ASCII (hyphen placement)',
  'domain-to-ASCII (label too long)',
  'domain-to-ASCII (disallowed code point)',
  'domain-to-ASCII (context rule)',
];

const FIELDS = ['href', 'scheme', 'username', 'password', 'host', 'hostKind', 'port', 'path', 'opaquePath',
  'query', 'fragment'];

const corpus = makeCorpus();
const run = spawnSync(probe, [], {
  input: corpus.map((item) => JSON.stringify(item)).join('\n') + '\n',
  maxBuffer: 256 * 1024 * 1024,
});
if (run.status !== 0) {
  console.error(`probe failed (status ${run.status}, signal ${run.signal}):\n${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.toString().trimEnd().split('\n').map((line) => JSON.parse(line));
if (ours.length !== corpus.length) {
  console.error(`probe answered ${ours.length} of ${corpus.length} inputs`);
  process.exit(1);
}

const faults = [];
const known = new Map();
corpus.forEach((item, i) => {
  const mine = ours[i];
  const theirs = reference(item);
  const shown = JSON.stringify(item);
  if (mine.ok && mine.reparsed !== mine.href) {
    faults.push(`${shown}: href ${JSON.stringify(mine.href)} reads back as ${JSON.stringify(mine.reparsed)}`);
  }
  // Only where the reference's host has an IDN label: an ASCII name never goes to libidn2.
  const idn = theirs.ok && theirs.hostKind === 'domain' && /(^|\.)xn--/.test(theirs.host);
  if (!mine.ok && idn && KNOWN_IDNA_REFUSALS.includes(mine.failure)) {
    if (!known.has(mine.failure)) known.set(mine.failure, []);
    known.get(mine.failure).push(`${shown} -> reference ${JSON.stringify(theirs.host)}`);
    return;
  }
  if (mine.ok !== theirs.ok) {
    faults.push(`${shown}: ours ${mine.ok ? JSON.stringify(mine.href) : 'fails: ' + mine.failure}, ` +
      `reference ${theirs.ok ? JSON.stringify(theirs.href) : 'fails'}`);
    return;
  }
  if (!mine.ok) return;
  for (const f of FIELDS) {
    if (JSON.stringify(mine[f]) !== JSON.stringify(theirs[f])) {
      faults.push(`${shown}: ${f} ours ${JSON.stringify(mine[f])}, reference ${JSON.stringify(theirs[f])}`);
    }
  }
});

let knownCount = 0;
for (const [reason, cases] of known) {
  knownCount += cases.length;
  console.log(`known difference, ${cases.length} input(s): we refuse with "${reason}"`);
  for (const c of showKnown ? cases : cases.slice(0, 3)) console.log(`  ${c}`);
}
for (const f of faults.slice(0, 60)) console.log(`FAULT ${f}`);
if (faults.length > 60) console.log(`... and ${faults.length - 60} more`);
console.log(`${corpus.length} inputs: ${corpus.length - faults.length - knownCount} agree, ` +
  `${knownCount} known differences, ${faults.length} faults`);
process.exit(faults.length ? 1 : 0);

// The inputs of the differential test: every part of a URL from lists of ordinary and awkward forms,
// each list walked in full against plain neighbours, then random combinations (a fixed seed, so a run
// is repeatable), then hand-picked hostile inputs and relative inputs against a few bases.

export const schemes = ['https', 'HTTPS', 'http', 'ws', 'wss', 'ftp', 'file', 'FiLe', 'foo', 'web+demo',
  'mailto', 'javascript', 'a1+-.', 'sc', 'ht-tp', 'h t', '1ab', ''];

export const separators = ['://', ':/', ':', ':\\\\', ':///', ':\\/', ':/\\', '://///', ':\t//', ':/ /'];

export const userinfos = ['', 'user@', 'user:pass@', ':pass@', '@', 'u:@', ':@', 'a@b@', 'u%40:p:q@',
  'üser:päss@', 'us er:p w@', '[u]:{p}@', 'a;b=c:d/e@', 'x:y%zz@', "%61:!$&'()*+,@"];

export const hosts = [
  // domains
  'example.com', 'EXAMPLE.COM', 'ex%41mple.com', 'sub.example.co.uk', 'a', 'a..b', '.', '..', 'a.', '.a',
  'localhost', 'LOCALHOST', 'foo.localhost', 'localhost.', 'a_b', 'a-b', '-a-', 'ab--cd', 'a*b', "a'b",
  'a!b', 'a$b', 'a=b', 'a~b', 'a{b}', 'a`b', 'a"b', 'a&b', 'a,b', 'a;b', 'a(b)', 'a+b', 'a%2eb', '%2e',
  // forbidden code points, raw and percent-encoded
  'ex ample.com', 'ex<ample', 'a>b', 'a^b', 'a|b', 'a%00b', 'a%20b', 'a%25b', '%zz', 'a%2', 'a%', 'a%3Ab',
  'a%2Fb', 'a%40b', 'a%5Bb', 'a\u007fb', 'a%7Fb', 'a%01b', 'a\u0001b',
  // internationalised names and punycode
  'ü.com', 'ÜBER.com', 'faß.de', 'FASS.de', 'xn--tda.com', 'XN--TDA.COM', 'xn--zca.xn--tda', 'xn--a.com',
  'xn--.com', 'xn--abc-', 'xn--ASCII', 'a.xn--a', '%E2%98%83.com', '%C3%BC.com', '%ff.com', '%C3.com',
  'a\u00adb', '\u00ad', 'ｅｘａｍｐｌｅ.com', 'a。b', 'a．b', 'a｡b', 'ab--ü.com', '-ü-.com', 'ü.ab--c',
  '☃.com', 'i❤.ws', 'xn--ls8h.la', '\u2488x', 'a\u200db', 'a\u200cb', '\u0661\u06f1', '\u00b7a',
  'x\u0301', '\u0301x', '\u05d0.com', '\u05d0a', 'a.\u05d0', '1a.\u05d0', '\u05d0.a-', '\u05d0.a1',
  '\u05d0.a_', '\u05d0.1ü', '\u05d0.ü1', '\u05d0.xn--1-xka', '\u0660.a', '\u05d0.%31a', 'a.\u05d0.',
  '\u05d0..a', '\u0627\u0661', '\u05d0.a+b', 'ﬀ.ü', 'a<b.ü', '\uff1c.ü',
  '\u4e2d\u6587.\u4e2d\u56fd', '\u0441\u0430\u0439\u0442.\u0440\u0444', '\ud83d\ude00.com',
  // letters of Unicode 12 to 16 (Wancho, Toto, Kawi, Kirat Rai); a joiner after a virama; final sigma
  '\u{1E2C0}\u{1E2C1}.com', '\u{1E290}.com', '\u{11F04}.com', '\u{16D43}.com',
  '\u0915\u094d\u200d\u0937.com', '\u03c3\u03bf\u03c2.gr', '\u03a3.gr',
  'ü'.repeat(70) + '.com', 'a'.repeat(70) + '.com', ('ab.').repeat(100) + 'ü',
  // IPv4, every numeric form
  '127.0.0.1', '0x7f.1', '0177.0.0.1', '2130706433', '0x7F000001', '127.1', '127.0.1', '1.2.3.4.5',
  '1.2.3.256', '256', '4294967295', '4294967296', '0x', '1.0x', '0x.0x.0', '09', '08.1', '1.2.3.4.',
  '1.2.3.4..', 'foo.0x', 'foo.09', 'foo.1', 'a.1', '0', '00000000000000000000001', '0x100000000',
  '1.256.3.4', '1.2.65536', '1.16777216', '0xffffffff', '0Xc0.0250.01', '192.168.0.1.', '.1.2.3.4',
  '1..2', '%31%32%37.0.0.1', '１２７.0.0.1', '1.2.3.09', '1.2.3.0x', '99999999999999999999',
  '255.255.255.255', '0.0.0.0', '10.0.0.1', '169.254.1.1',
  // mapped to ASCII digits, dots or punycode before the IPv4 and domain tests
  '\uff10\uff58\uff17\uff46.1', '\uff11\uff12\uff17\u3002\uff10\u3002\uff10\u3002\uff11', '\u2460.com', '\u2474.com',
  'a\u2024b', '\ufe52a', '\uff38\uff2e--tda', 'xn--tda\u3002com', '%ef%bc%8e',
  // IPv6
  '[::1]', '[::]', '[1:0:0:2:0:0:0:3]', '[::ffff:127.0.0.1]', '[::127.0.0.1]', '[1:2:3:4:5:6:7:8]',
  '[1:2:3:4:5:6:7:8:9]', '[1::2::3]', '[:1]', '[1:]', '[::1.2.3]', '[::1.2.3.4.5]', '[::01.2.3.4]',
  '[::256.0.0.0]', '[FE80::1]', '[0:0:0:0:0:0:0:0]', '[1:0:0:0:1:0:0:0]', '[1:0:0:1:0:0:0:1]',
  '[::1', '[]', '[', '[::1]x', '[x]', '[12345::]', '[::ffff:1.2.3.4:5]', '[1:2:3:4:5:6:1.2.3.4]',
  '[1:2:3:4:5:6:7:1.2.3.4]', '[::1:2:3:4:5:6:7]', '[1:2:3:4:5:6:7::]', '[0:0::0:0:1]',
  '[2001:db8::ff00:42:8329]', '[64:ff9b::7f00:1]', '[2002::1]', '[fd00::5]', '[fe81::1]', '[::%31]',
  '[::1%25eth0]', '[v1.x]', '[1.2.3.4]', '[:]', '[::.]', '[::1.]', '[1:2:3:4:5:6:7:8:]',
  // empty and odd
  '', '@', '\\', 'a\\b', 'a#b', 'a?b', 'a:b', 'a@b', ':', '[::1]:', 'h\u0000st'];

export const ports = ['', ':80', ':443', ':8443', ':0', ':65535', ':65536', ':99999999999', ':', ':8a',
  ':000080', ': 80', ':-1', ':21', ':0x50', ':\u0661'];

export const paths = ['', '/', '/a/b', '/a/../b', '/./a', '/a/%2e%2E/b', '\\a\\b', '/a/.%2e', '/..',
  '/../..', '/a b', '/ü', '/{}^`|', '/C:/x', '/C|/x', '/c:', '/%', '/a?b', '//x', '/a/./', '/./.', '/a/..',
  '/.//p', '/%2e./x', '/a/%2E', '/a/.', '/"<>', '/%41%zz', '/\u0000\u001f\u007f', '/a#b', '/\ud83d\ude00',
  '/..//a', '/C:/../..', '/C|', '/%2e%2e/c', 'x', 'C:/x', '../a'];

export const queries = ['', '?', '?a=b', "?a b'\"<>#", '?ü', '?%zz', '?a?b', '?\u0000', '?{}`^|\\'];

export const fragments = ['', '#', '#a b`<>"', '#ü', '#a#b', '#%zz', '#\u0000\t', '#{}^|\\'];

export const bases = ['https://user:pw@example.com:8080/a/b/c?q#f', 'file:///C:/dir/file', 'file://host/a/b',
  'foo://h/a/b', 'mailto:x@y', 'web+demo:/.//not-a-host/', 'http://[::1]/x/'];

export const relatives = ['', '?z', '#g', 'd', '../d', '../../../d', '/d', '//other/d', '\\\\other\\d',
  'C:/x', 'C|', '/C:', 'https:d', 'https:/d', 'file:d', 'foo:d', '.', '..', './', ':x', '#', '?', '//',
  '///', 'http:', 'https://x', '\\d', '  d  ', 'd\t#\nf', '/..', '//[::1]:80/'];

export const hostile = [
  '', ' ', '\u0000', ':', '::', 'https:', 'https:/', 'https://', 'https:///', 'https://@', 'https://:@/',
  'https://:', 'https://:80', 'https://@h', 'https://u@:80', 'https://a:b@', 'https://a@b@c@d',
  ' \t\n https://example.com/ \u0000\u001f', 'ht\ttps://ex\nample.com/p\ra', 'https://example.com:65535',
  'https://\u0000', 'https://%', 'https://%0', 'https://ex%00ample.com', 'https://[::1]]',
  'https://[[::1]]', 'https://[::1]:443', 'https://[::1]:4 3', 'https://h:99999999999999999999999',
  'https://h:0000000000000000000000443', 'https://example.com./', 'https://1.2.3.4:443@h',
  'https://user:pa:ss@h', 'file:', 'file:/', 'file://', 'file:///', 'file://localhost/x',
  'file://LOCALHOST/x', 'file://C:/x', 'file://C|/x', 'file:C:/x', 'file:/C|/x', 'file:///C:/../..',
  'file://h/C:/../x', 'file:\\\\h\\x', 'file:?q', 'file:#f', 'file://[::1]/', 'file://1.2.3.4/',
  'file://ü/', 'file://%41/', 'file://a b/', 'foo://', 'foo://@', 'foo://u@', 'foo://[::1]', 'foo://[',
  'foo://a b', 'foo://a%20b/', 'foo://ü/', 'foo://%/', 'foo:/', 'foo:', 'foo:?', 'foo:#', 'foo:a b ',
  'foo:a b ?q', 'foo:a b #f', 'foo:  #', 'foo:/.//x', 'foo://h/./..//x', 'foo:////x', 'foo:/..//x',
  'mailto:Ü@x', 'javascript:alert(1)', 'data:text/plain,a b', 'web+demo:/.//not-a-host/',
  'non-spec:/.//', 'non-spec:/..//', 'non-spec:/a/..//', 'sc://\u001f!"$&\'()*+,-.;=_`{}~/',
  'sc://ñ', 'sc://%/', 'sc://@/', 'sc://te@s:t@/', 'sc://:/', 'sc://:12/', 'sc://[/', 'sc://\\/',
  'sc://]/', 'sc:\\../', 'sc::a@example.net', 'sc:/a/b/../../../', 'http://example.com/\ud83d\ude00',
  'http://a:b@c:29/d', 'http::@c:29', 'http://&a:foo(b]c@d:2/', 'http://::@c@d:2', 'http://foo.com:b@d/',
  'http://f:00000000000000/c', 'http://f:21/ b ? d # e ', 'http://f:b/c', 'http://f: /c', 'http://f:\n/c',
  'http://f:fifty-two/c', 'http://f:999999/c', 'http://[1:0::]', 'http://[0:1:2:3:4:5:6:7:8]',
  'https://[0::0::0]', 'https://[0:.0]', 'https://[0:0:]', 'https://[0:1:2:3:4:5:6:7.0.0.0.1]',
  'https://[0:1.00.0.0.0]', 'https://[0:1.290.0.0.0]', 'https://[0:1.23.23]', 'http://0..0x300/',
  'http://0..0x300./', 'http://256.256.256.256.256', 'http://256.256.256.256.256.', 'http://1.2.3.08',
  'http://1.2.3.08.', 'http://1.2.3.09', 'http://09.2.3.4', 'http://09.2.3.4.', 'http://01.2.3.4.5',
  'http://0x100.2.3.4', 'http://0x100.2.3.4.', 'http://0x1.2.3.4.5', 'http://foo.1.2.3.4',
  'http://foo.2.3.4', 'http://foo.09', 'http://foo.0x4', 'http://foo.09..', 'http://0999999999999999999/',
  'http://foo.0x', 'http://foo.0XFfFfFfFfFfFfFfFfFfAcE123', 'http://💩.123/', 'https://x x:12',
  'http://\u00ad/', 'http://%C2%AD/', 'http://xn--/', 'https://\u0000y', 'https://x/\u0000y',
  'https://x/?\u0000y', 'https://x/?#\u0000y', 'http:\\\\www.google.com\\foo', 'http://www/foo%2Ehtml',
  'http://user:pass@/', 'http://%25DOMAIN:foobar@foodomain.com/', 'http:\\\\%41.com',
  'https://faß.ExAmPlE/', 'https://a.b.c.xn--pokxncvks', 'https://10.0.0.xn--pokxncvks',
  'https://xn--ls8h.xn--ls8h', 'http://!"$&\'()*+,-.;=_`{}~/', 'wss://x:443/', 'ws://x:80/', 'ftp://x:21/',
  'https://x:80/', 'http://x:443/', 'HTTPS://EXAMPLE.COM:443/A', 'https://2130706433/',
  'https://0x7f.1/', 'https://[::ffff:7f00:1]/', 'https://[0:0:0:0:0:ffff:127.0.0.1]/'];

// mulberry32: a small PRNG with a fixed seed, so every run makes the same corpus.
function random(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WHITESPACE = ['', ' ', '\t', '\n', '\r\n', '\u0000', '\u001f', ' \u0001 '];

// Each item a text, or {input, base}.
export function makeCorpus(randomCount = 3000) {
  const out = new Set();
  for (const h of hosts) {
    out.add(`https://${h}/`);
    out.add(`foo://${h}/`);
    out.add(`file://${h}/`);
  }
  for (const s of schemes) for (const sep of separators) out.add(`${s}${sep}h/p`);
  for (const u of userinfos) for (const s of ['https', 'foo']) out.add(`${s}://${u}h/`);
  for (const p of ports) for (const s of ['https', 'http', 'foo', 'file']) out.add(`${s}://h${p}/`);
  for (const p of paths) for (const s of ['https://h', 'file://', 'foo://h', 'foo:']) out.add(s + p);
  for (const q of queries) for (const s of ['https://h/', 'foo://h/', 'foo:x']) out.add(s + q);
  for (const f of fragments) for (const s of ['https://h/', 'foo:x']) out.add(s + f);
  for (const h of hostile) out.add(h);

  const rnd = random(20240611);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const sprinkle = (s) => {
    if (rnd() >= 0.15) return s;
    const at = Math.floor(rnd() * (s.length + 1));
    return s.slice(0, at) + pick(['\t', '\n', '\r']) + s.slice(at);
  };
  while (out.size < randomCount + 1500) {
    const parts = [pick(schemes), pick(separators), pick(userinfos), pick(hosts), pick(ports), pick(paths),
      pick(queries), pick(fragments)];
    out.add(pick(WHITESPACE) + sprinkle(parts.join('')) + pick(WHITESPACE));
  }
  const corpus = [...out];
  for (const base of bases) for (const input of relatives) corpus.push({ input, base });
  return corpus;
}

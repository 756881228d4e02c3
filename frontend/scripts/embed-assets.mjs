// Turns the built page into a C++ source: every file of the build folder,
// brotli-compressed, as a table from URL path to bytes and content type, plus
// the content-security policy with a hash source for every script.
//
//   node embed-assets.mjs <build folder> <output .cpp>

import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, extname, join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error('usage: embed-assets.mjs <build folder> <output .cpp>');
  process.exit(2);
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.map': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.gif': 'image/gif',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

// The policy sent with every page response. script-src gets one hash source
// per script file and per inline script of index.html on top of 'self'.
const POLICY = [
  ['default-src', ["'self'"]],
  ['img-src', ["'self'", 'asset:', 'https://images.unsplash.com', 'data:']],
  ['style-src', ["'self'", "'unsafe-inline'"]],
  ['font-src', ["'self'"]],
  ['script-src', ["'self'"]],
  ['connect-src', ["'self'"]],
  ['object-src', ["'none'"]],
  ['base-uri', ["'self'"]],
  ['frame-ancestors', ["'none'"]],
];

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p));
    else out.push(p);
  }
  return out;
}

const sha256 = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

const files = walk(distDir);
const scriptHashes = [];
const assets = [];
for (const file of files) {
  const urlPath = '/' + relative(distDir, file).split(sep).join('/');
  const bytes = readFileSync(file);
  const ext = extname(file).toLowerCase();
  const type = CONTENT_TYPES[ext] ?? 'application/octet-stream';
  if (ext === '.js' || ext === '.mjs') scriptHashes.push(sha256(bytes));
  if (urlPath === '/index.html') {
    const html = bytes.toString('utf8');
    for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
      if (!/\bsrc\s*=/i.test(m[1])) scriptHashes.push(sha256(Buffer.from(m[2], 'utf8')));
    }
  }
  const compressed = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  assets.push({ urlPath, type, compressed, size: bytes.length });
}
// The shell looks paths up by binary search.
assets.sort((a, b) => (a.urlPath < b.urlPath ? -1 : a.urlPath > b.urlPath ? 1 : 0));
if (!assets.some((a) => a.urlPath === '/index.html')) {
  console.error(`embed-assets: ${distDir} has no index.html`);
  process.exit(1);
}

const csp = POLICY.map(([name, sources]) => [name, ...sources, ...(name === 'script-src' ? scriptHashes : [])].join(' ')).join('; ');

// Octal escapes of fixed width never run into the next character.
function literal(buf) {
  const lines = [];
  for (let i = 0; i < buf.length; i += 64) {
    let s = '';
    for (const b of buf.subarray(i, i + 64)) s += '\\' + b.toString(8).padStart(3, '0');
    lines.push(`    "${s}"`);
  }
  return lines.length ? lines.join('\n') : '    ""';
}
const cstr = (s) => JSON.stringify(s);

let cpp = '// Generated from the built page by frontend/scripts/embed-assets.mjs; do not edit.\n';
cpp += '#include "shell/embedded_assets.hpp"\n\nnamespace nimbra::shell {\nnamespace {\n\n';
assets.forEach((a, i) => {
  cpp += `// ${a.urlPath}\nconstexpr char kData${i}[] =\n${literal(a.compressed)};\n\n`;
});
cpp += 'constexpr EmbeddedAsset kTable[] = {\n';
assets.forEach((a, i) => {
  cpp += `    {${cstr(a.urlPath)}, ${cstr(a.type)}, std::string_view(kData${i}, ${a.compressed.length}), ${a.size}},\n`;
});
cpp += '};\n\n}  // namespace\n\n';
cpp += 'std::span<const EmbeddedAsset> embedded_assets() { return kTable; }\n\n';
cpp += `std::string_view content_security_policy() { return ${cstr(csp)}; }\n\n`;
cpp += '}  // namespace nimbra::shell\n';

mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile + '.tmp', cpp);
renameSync(outFile + '.tmp', outFile);
console.log(`embed-assets: ${assets.length} files, ${scriptHashes.length} script hashes -> ${outFile}`);

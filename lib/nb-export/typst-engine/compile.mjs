// Compiles the Typst document on standard input to PDF.
//
// Usage: node compile.mjs WORKSPACE [FONT_FILE...]
// WORKSPACE is an empty folder; the document is compiled as its main source
// held in memory, so it can read no other file. The fonts are the compiler's
// own and the given files; the caller points the system's font search at an
// empty folder, so no other font takes part.
//
// Standard output: one line of JSON {"warnings": [text], "error": text|null,
// "pdfBytes": n}, then exactly n bytes of PDF. The exit code is 0 whenever
// that line was written, also for a document with errors.
import { readFileSync } from 'node:fs';
import { NodeCompiler } from '@myriaddreamin/typst-ts-node-compiler';

const messages = (compiler, diagnostics) =>
  diagnostics ? compiler.fetchDiagnostics(diagnostics).map((d) => String(d.message)) : [];

async function readInput() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

function answer(head, pdf) {
  const line = Buffer.from(JSON.stringify({ ...head, pdfBytes: pdf.length }) + '\n', 'utf8');
  process.stdout.write(Buffer.concat([line, pdf]), () => process.exit(0));
}

const [workspace, ...fontFiles] = process.argv.slice(2);
if (!workspace) {
  process.stderr.write('usage: compile.mjs WORKSPACE [FONT_FILE...]\n');
  process.exit(2);
}
const markup = await readInput();
const fontBlobs = fontFiles.map((file) => readFileSync(file));
const compiler = NodeCompiler.create({ workspace, fontArgs: [{ fontBlobs }] });
const result = compiler.compile({ mainFileContent: markup });
const warnings = messages(compiler, result.takeWarnings());
const failure = result.takeError();
let head = { warnings, error: null };
let pdf = Buffer.alloc(0);
if (failure || !result.result) {
  const errors = messages(compiler, failure);
  head.error = errors.length ? errors.join('; ') : `compilation failed (${failure ? failure.kind : 'no document'})`;
} else {
  try {
    pdf = compiler.pdf(result.result);
  } catch (e) {
    head.error = `writing PDF: ${e && e.message ? e.message : String(e)}`;
  }
}
compiler.evictCache(0);
answer(head, pdf);

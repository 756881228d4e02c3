// Attachments of an assistant message read through the page's bridge: files
// given on the command line count as handed over by the user, anything else
// is refused. And the on-device provider, which this desktop lacks, answers a
// chat with exactly one error event.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inPage, invoke, startProgram } from './support.mjs';

let driver;
let dir;

// A one-page PDF whose page shows `text` in Helvetica.
function pdf(text) {
  const content = `BT /F1 12 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [4 0 R] /Count 1 >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'nimbra-e2e-attach-'));
  writeFileSync(join(dir, 'Notiz.TXT'), '  Einkaufsliste: Äpfel\n');
  writeFileSync(join(dir, 'Brief.pdf'), pdf('Sehr geehrte Damen und Herren'));
  writeFileSync(join(dir, 'Bild.png'), 'foo');
  writeFileSync(join(dir, 'privat.txt'), 'geheim');
  driver = await startProgram(join(dir, 'Notiz.TXT'), join(dir, 'Brief.pdf'), join(dir, 'Bild.png'));
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  rmSync(dir, { recursive: true, force: true });
});

test('documents and a picture given on the command line are read, other files refused', async () => {
  assert.deepEqual(await invoke(driver, 'read_document_text', { path: join(dir, 'Notiz.TXT') }), {
    ok: true,
    value: { name: 'Notiz.TXT', text: 'Einkaufsliste: Äpfel', truncated: false },
  });
  assert.deepEqual(await invoke(driver, 'read_document_text', { path: join(dir, 'Brief.pdf') }), {
    ok: true,
    value: { name: 'Brief.pdf', text: 'Sehr geehrte Damen und Herren', truncated: false },
  });
  assert.deepEqual(await invoke(driver, 'read_image_data_url', { path: join(dir, 'Bild.png') }), {
    ok: true,
    value: 'data:image/png;base64,Zm9v',
  });
  const refused = `path was not chosen by the user: ${join(dir, 'privat.txt')}`;
  assert.deepEqual(await invoke(driver, 'read_document_text', { path: join(dir, 'privat.txt') }), {
    ok: false,
    error: refused,
  });
  assert.deepEqual(await invoke(driver, 'read_document_text', { path: join(dir, 'Bild.png') }), {
    ok: false,
    error: 'parse error: Format .png wird nicht unterstützt (Bilder bitte über den Bild-Anhang).',
  });
});

test('a chat with the on-device model ends with exactly one error event', async () => {
  assert.deepEqual(await invoke(driver, 'ki_apple_available'), { ok: true, value: false });
  const outcome = await inPage(
    driver,
    `(done) => {
      const events = [];
      const onEvent = window.nbBridge.channel((m) => events.push(m));
      window.nbBridge
        .invoke('ki_send_message', {
          provider: 'apple-intelligence',
          model: '',
          messages: [{ role: 'user', content: 'Hallo' }],
          onEvent,
        })
        .then(
          // Anything sent after the reply would arrive within this pause.
          (reply) => setTimeout(() => done({ reply, events }), 500),
          (error) => done({ error: String(error) }),
        );
    }`,
  );
  assert.deepEqual(outcome, {
    reply: null,
    events: [
      {
        type: 'error',
        code: 'unavailable',
        message: 'provider unavailable: Apple Intelligence is not available on this device',
      },
    ],
  });
});

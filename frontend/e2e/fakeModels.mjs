// Fake model services on 127.0.0.1 for the end-to-end flows: one HTTP server
// on a free port that speaks the three wire formats the program uses.
//   Ollama     GET /api/tags (the connection check), POST /api/chat (NDJSON stream)
//   OpenAI     POST /v1/chat/completions (SSE stream; a body without "stream" gets one JSON reply)
//   Anthropic  POST /v1/messages (SSE stream; a body without "stream" gets one JSON reply)
// `env` holds the address overrides to start the program with.
//
// Each request's answer comes from `answer(request)` (settable later with
// `setAnswer`), given {provider, method, path, headers, body} with the body
// parsed as JSON (a body that is no JSON stays text). It returns the answer
// text (sent a word per piece), an array of pieces sent as they are,
// {status, body} for an HTTP error, or {pieces, end} for a stream that does
// not finish: end 'stall' sends the pieces and then nothing more while the
// connection stays open, 'cut' closes it after them without the format's
// closing lines; it may be async. Pieces are
// `pieceDelayMs` apart so a flow can watch them arrive. Every request is
// logged in `requests` as {provider, method, path, headers, body}.

import { createServer } from 'node:http';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// "Hello there, world" → ["Hello ", "there, ", "world"]: a piece per word.
export function splitPieces(text) {
  return text.match(/\S+\s*|\s+/g) ?? [];
}

function providerOf(method, path) {
  if (path === '/api/tags' && method === 'GET') return 'ollama';
  if (path === '/api/chat' && method === 'POST') return 'ollama';
  if (path === '/v1/chat/completions' && method === 'POST') return 'openai';
  if (path === '/v1/messages' && method === 'POST') return 'anthropic';
  return null;
}

function modelList(models) {
  return {
    models: models.map((name) => ({
      name,
      model: name,
      modified_at: '2026-01-05T10:00:00Z',
      size: 2019393189,
      digest: 'a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72',
      details: { format: 'gguf', family: 'llama', parameter_size: '3.2B', quantization_level: 'Q4_K_M' },
    })),
  };
}

// The stream of one answer in a provider's format: the lines to send, one per piece,
// with the opening and closing lines of the format around them.
function streamFrames(provider, model, pieces) {
  const created = Math.floor(Date.now() / 1000);
  if (provider === 'ollama') {
    const at = () => new Date().toISOString();
    return [
      ...pieces.map((p) => JSON.stringify({ model, created_at: at(), message: { role: 'assistant', content: p }, done: false }) + '\n'),
      JSON.stringify({
        model,
        created_at: at(),
        message: { role: 'assistant', content: '' },
        done_reason: 'stop',
        done: true,
        total_duration: 1200000000,
        eval_count: pieces.length,
      }) + '\n',
    ];
  }
  const sse = (event, data) => (event ? `event: ${event}\n` : '') + `data: ${JSON.stringify(data)}\n\n`;
  if (provider === 'openai') {
    const chunk = (delta, finish = null) =>
      sse(null, {
        id: 'chatcmpl-fake',
        object: 'chat.completion.chunk',
        created,
        model,
        choices: [{ index: 0, delta, finish_reason: finish }],
      });
    return [chunk({ role: 'assistant', content: '' }), ...pieces.map((p) => chunk({ content: p })), chunk({}, 'stop'), 'data: [DONE]\n\n'];
  }
  return [
    sse('message_start', {
      type: 'message_start',
      message: {
        id: 'msg_fake',
        type: 'message',
        role: 'assistant',
        model,
        content: [],
        stop_reason: null,
        usage: { input_tokens: 10, output_tokens: 1 },
      },
    }),
    sse('content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }),
    sse('ping', { type: 'ping' }),
    ...pieces.map((p) => sse('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: p } })),
    sse('content_block_stop', { type: 'content_block_stop', index: 0 }),
    sse('message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: pieces.length } }),
    sse('message_stop', { type: 'message_stop' }),
  ];
}

// How many frames of a stream come before its first piece.
function openingFrames(provider) {
  return { ollama: 0, openai: 1, anthropic: 3 }[provider];
}

// The whole answer at once, for a request that did not ask for a stream (the connection check).
function wholeReply(provider, model, text) {
  if (provider === 'openai') {
    return {
      id: 'chatcmpl-fake',
      object: 'chat.completion',
      created: Math.floor(Date.now() / 1000),
      model,
      choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
    };
  }
  return {
    id: 'msg_fake',
    type: 'message',
    role: 'assistant',
    model,
    content: [{ type: 'text', text }],
    stop_reason: 'end_turn',
    usage: { input_tokens: 1, output_tokens: 1 },
  };
}

// Ollama streams unless told not to; the cloud services only when asked.
function streamed({ provider, body }) {
  return provider === 'ollama' ? body?.stream !== false : body?.stream === true;
}

const CONTENT_TYPE = { ollama: 'application/x-ndjson', openai: 'text/event-stream', anthropic: 'text/event-stream' };

export async function startFakeModels({ answer = () => 'Hello from the fake model.', pieceDelayMs = 250, ollamaModels = ['llama3.2:latest'] } = {}) {
  const requests = [];
  let script = answer;

  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = raw;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      // kept as text; logged as it came
    }
    const path = req.url.split('?')[0];
    const provider = providerOf(req.method, path);
    const request = { provider, method: req.method, path, headers: { ...req.headers }, body };
    requests.push(request);

    if (!provider) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: `no route ${req.method} ${path}` }));
      return;
    }
    if (path === '/api/tags') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(modelList(ollamaModels)));
      return;
    }

    let reply;
    try {
      reply = await script(request);
    } catch (e) {
      reply = { status: 500, body: { error: String(e) } };
    }
    const unfinished = reply && typeof reply === 'object' && Array.isArray(reply.pieces) ? reply : null;
    if (unfinished) reply = unfinished.pieces;
    if (reply && typeof reply === 'object' && !Array.isArray(reply)) {
      res.writeHead(reply.status ?? 500, { 'content-type': 'application/json' });
      res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body ?? {}));
      return;
    }
    const pieces = Array.isArray(reply) ? reply : splitPieces(String(reply ?? ''));
    const model = body?.model ?? 'fake-model';
    if (!streamed(request)) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify(
          provider === 'ollama'
            ? { model, message: { role: 'assistant', content: pieces.join('') }, done: true }
            : wholeReply(provider, model, pieces.join('')),
        ),
      );
      return;
    }
    res.writeHead(200, { 'content-type': CONTENT_TYPE[provider], 'cache-control': 'no-cache' });
    res.flushHeaders();
    const frames = streamFrames(provider, model, pieces);
    // The frames of the pieces only, without those that end the answer.
    const sent = unfinished ? frames.slice(0, openingFrames(provider) + pieces.length) : frames;
    for (const frame of sent) {
      if (res.destroyed) return;
      res.write(frame);
      await sleep(pieceDelayMs);
    }
    if (unfinished?.end === 'stall') return; // left open until the client goes
    if (unfinished?.end === 'cut') {
      res.socket?.destroy();
      return;
    }
    res.end();
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const url = `http://127.0.0.1:${port}`;
  return {
    port,
    url,
    env: { OLLAMA_HOST: `127.0.0.1:${port}`, NIMBRA_OPENAI_BASE_URL: url, NIMBRA_ANTHROPIC_BASE_URL: url },
    requests,
    // The logged chat requests to one provider (connection checks and model lists left out).
    chatRequests(provider) {
      return requests.filter((r) => r.provider === provider && r.path !== '/api/tags' && streamed(r));
    },
    setAnswer(fn) {
      script = fn;
    },
    stop() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

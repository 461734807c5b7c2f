// A pass-through from MCP's Streamable HTTP transport to the helper's
// stdio face, for test clients that speak HTTP only (the conformance
// suite). Each initialize starts a helper of its own, named by the
// Mcp-Session-Id it answers with; a request's answer is returned as JSON
// once the helper writes it, a notification or response is accepted with
// 202. Nothing here interprets the protocol beyond finding the answer by
// its id: what the client sees is what the helper wrote.
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';

export async function startBridge({ helper, args, cwd }) {
  const sessions = new Map();

  function startSession() {
    const child = spawn(helper, args, { cwd, stdio: ['pipe', 'pipe', 'inherit'] });
    const session = { child, waiting: new Map(), partial: '' };
    child.stdout.on('data', (d) => {
      session.partial += d;
      const lines = session.partial.split('\n');
      session.partial = lines.pop();
      for (const line of lines) {
        const message = JSON.parse(line);
        const key = JSON.stringify(Array.isArray(message) ? null : message.id);
        const resolve = session.waiting.get(key);
        if (resolve) {
          session.waiting.delete(key);
          resolve(line);
        }
      }
    });
    return session;
  }

  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (d) => { body += d; });
    request.on('end', async () => {
      if (request.method === 'DELETE') {
        const session = sessions.get(request.headers['mcp-session-id']);
        if (session) session.child.kill();
        sessions.delete(request.headers['mcp-session-id']);
        response.writeHead(200).end();
        return;
      }
      // No server-initiated stream: the helper sends nothing unasked.
      if (request.method !== 'POST') {
        response.writeHead(405, { Allow: 'POST, DELETE' }).end();
        return;
      }
      let message;
      try {
        message = JSON.parse(body);
      } catch {
        message = null;
      }
      let id = request.headers['mcp-session-id'];
      if (message && message.method === 'initialize') {
        id = randomUUID();
        sessions.set(id, startSession());
      }
      const session = sessions.get(id);
      if (!session) {
        response.writeHead(404, { 'Content-Type': 'application/json' })
          .end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32000, message: 'Unknown session' } }));
        return;
      }
      const answered = message && !Array.isArray(message) && 'method' in message && 'id' in message
        ? new Promise((resolve) => session.waiting.set(JSON.stringify(message.id), resolve))
        : null;
      session.child.stdin.write(body.replace(/\n/g, ' ') + '\n');
      if (!answered) {
        response.writeHead(202, { 'Mcp-Session-Id': id }).end();
        return;
      }
      const line = await answered;
      response.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': id }).end(line);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/mcp`,
    close: () => {
      for (const session of sessions.values()) session.child.kill();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

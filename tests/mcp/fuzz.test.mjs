// A bounded mutation run of the helper's MCP face: valid messages of every
// kind, changed at random (values swapped for other JSON types, keys
// dropped or added, text cut or garbled, messages batched), are sent as
// fast as the helper reads them. The session must survive all of them:
// the process stays up, says nothing on standard error, writes only
// JSON-RPC on standard output, and still answers at the end. The run is
// seeded, so a finding is reproduced by its seed and count.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const helper = process.env.VANU_HELPER ?? join(source, 'build', 'vanu-helper');
const COUNT = Number(process.env.VANU_FUZZ_COUNT ?? 20000);
const SEED = Number(process.env.VANU_FUZZ_SEED ?? 20261217);

function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n) => Math.floor(next() * n);
  return { next, below, pick: (list) => list[below(list.length)] };
}

const chart = { pid: 812, windowId: 305 };
// Tools that take seconds (wait, transcribe) or start the person's watch
// would only slow the run; every other tool is in.
const SEEDS = [
  { jsonrpc: '2.0', id: 1, method: 'ping' },
  { jsonrpc: '2.0', id: 2, method: 'tools/list' },
  { jsonrpc: '2.0', id: 3, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'f', version: '1' } } },
  { jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 7, reason: 'x' } },
  { jsonrpc: '2.0', method: 'notifications/initialized' },
  { jsonrpc: '2.0', id: 4, result: {} },
  { jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'list_windows', arguments: {} } },
  { jsonrpc: '2.0', id: 6, method: 'tools/call', params: { name: 'window_info', arguments: { windowId: 305 } } },
  { jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'snapshot', arguments: chart } },
  { jsonrpc: '2.0', id: 8, method: 'tools/call', params: { name: 'type', arguments: { ...chart, elementPath: '2.1', text: 'knee' } } },
  { jsonrpc: '2.0', id: 9, method: 'tools/call', params: { name: 'select', arguments: { ...chart, elementPath: '2.3', text: 'established' } } },
  { jsonrpc: '2.0', id: 10, method: 'tools/call', params: { name: 'click', arguments: { ...chart, elementId: 'n7', elementPath: '2.8' } } },
  { jsonrpc: '2.0', id: 11, method: 'tools/call', params: { name: 'click_at', arguments: { ...chart, x: 100, y: 200 } } },
  { jsonrpc: '2.0', id: 12, method: 'tools/call', params: { name: 'key', arguments: { ...chart, text: 'tab' } } },
  { jsonrpc: '2.0', id: 13, method: 'tools/call', params: { name: 'scroll', arguments: chart } },
  { jsonrpc: '2.0', id: 14, method: 'tools/call', params: { name: 'screenshot', arguments: { windowId: 305, maxWidth: 64 } } },
  { jsonrpc: '2.0', id: 19, method: 'tools/call', params: { name: 'screenshot', arguments: { windowId: 305, maxWidth: 300, marks: true } } },
  { jsonrpc: '2.0', id: 20, method: 'tools/call', params: { name: 'snapshot', arguments: { ...chart, changes: true } } },
  { jsonrpc: '2.0', id: 21, method: 'tools/call', params: { name: 'wait_for', arguments: { ...chart, until: { name: 'Save', role: 'button' }, timeoutMs: 0 } } },
  { jsonrpc: '2.0', id: 15, method: 'tools/call', params: { name: 'permissions', arguments: {} } },
  { jsonrpc: '2.0', id: 16, method: 'tools/call', params: { name: 'person_status', arguments: {} } },
  { jsonrpc: '2.0', id: 17, method: 'tools/call', params: { name: 'release', arguments: { pid: 812 } } },
  { jsonrpc: '2.0', id: 18, method: 'tools/call', params: { name: 'focus_app', arguments: { pid: 812 } } },
];

function mutate(random) {
  const anyValue = (depth = 0) => {
    switch (random.below(depth > 2 ? 7 : 9)) {
      case 0: return null;
      case 1: return random.next() < 0.5;
      case 2: return random.pick([0, -1, 1, 2 ** 31, -(2 ** 53), 1e308, 0.5, 305, 812, 4294967296]);
      case 3: return random.pick(['', '2.0', 'n1', 'ping', 'tools/call', 'snapshot', '\u0000', '\ud83d\ude00', 'x'.repeat(random.below(3000))]);
      case 4: return random.pick(['2.1', '2.9', '3.1', '6', '7', 'n12', 'n13']);
      case 5: return Number.MAX_SAFE_INTEGER;
      case 6: return -0.0;
      case 7: return Array.from({ length: random.below(4) }, () => anyValue(depth + 1));
      default: return Object.fromEntries(Array.from({ length: random.below(4) }, (_, i) => [random.pick(['id', 'name', 'text', 'pid', 'k' + i]), anyValue(depth + 1)]));
    }
  };
  // Every object inside the message, so that a change can land anywhere.
  const objects = (value, found = []) => {
    if (value && typeof value === 'object') {
      found.push(value);
      for (const inner of Object.values(value)) objects(inner, found);
    }
    return found;
  };
  const message = structuredClone(random.pick(SEEDS));
  for (let changes = 1 + random.below(3); changes > 0; --changes) {
    const target = random.pick(objects(message));
    const keys = Object.keys(target);
    const key = keys.length && random.next() < 0.8 ? random.pick(keys) : random.pick(['id', 'method', 'params', 'jsonrpc', 'arguments', 'name', 'extra']);
    if (random.next() < 0.2) delete target[key];
    else target[key] = anyValue();
  }
  let text = JSON.stringify(random.next() < 0.05 ? [message, structuredClone(random.pick(SEEDS))] : message);
  const garble = random.below(20);
  if (garble === 0) text = text.slice(0, random.below(text.length));
  else if (garble === 1) {
    const at = random.below(text.length);
    text = text.slice(0, at) + random.pick(['"', '{', ']', ',', '\\', '\u00ff', '\ufffe']) + text.slice(at + 1);
  }
  return text;
}

test(`${COUNT} mutated messages leave the session standing`, { timeout: 240000 }, async () => {
  const child = spawn(helper, ['--mcp', '--sim-desktop', 'examples/ehr-demo.json'], { cwd: source });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });
  const lines = [];
  let partial = '';
  let onLine = null;
  child.stdout.on('data', (d) => {
    partial += d;
    const parts = partial.split('\n');
    partial = parts.pop();
    for (const line of parts) {
      lines.push(line);
      if (onLine) onLine(line);
    }
  });
  const send = (text) => new Promise((resolve) => { if (child.stdin.write(text + '\n')) resolve(); else child.stdin.once('drain', resolve); });

  await send(JSON.stringify(SEEDS[2]));
  await send(JSON.stringify(SEEDS[4]));
  const random = generator(SEED);
  for (let i = 0; i < COUNT; ++i) {
    await send(mutate(random));
    assert.equal(exited, null, `the helper ended after message ${i + 1} (seed ${SEED}): ${JSON.stringify(exited)} ${stderr}`);
  }
  const last = new Promise((resolve) => {
    onLine = (line) => { if (line.includes('"fuzz-end"')) resolve(line); };
  });
  await send(JSON.stringify({ jsonrpc: '2.0', id: 'fuzz-end', method: 'ping' }));
  assert.deepEqual(JSON.parse(await last).result, {});
  child.stdin.end();
  await new Promise((resolve) => (exited ? resolve() : child.on('exit', resolve)));
  assert.equal(exited.signal, null, stderr);
  assert.equal(stderr, '');
  for (const line of lines) {
    const message = JSON.parse(line);
    for (const one of Array.isArray(message) ? message : [message]) {
      assert.equal(one.jsonrpc, '2.0', line.slice(0, 300));
      assert.ok('result' in one || 'error' in one || 'method' in one, line.slice(0, 300));
    }
  }
});

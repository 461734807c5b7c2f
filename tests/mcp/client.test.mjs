// The helper's MCP face driven by a client nobody here wrote: the official
// TypeScript SDK's stdio client, against the simulated desktop. Run with
// VANU_HELPER naming the binary, from any folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import Ajv from 'ajv';

const source = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const helper = process.env.VANU_HELPER ?? join(source, 'build', 'vanu-helper');
const scratch = mkdtempSync(join(tmpdir(), 'vanu-mcp-'));

async function connect(scenario) {
  const client = new Client({ name: 'vanu-mcp-test', version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: helper,
    args: ['--mcp', '--sim-desktop', scenario],
    cwd: source,
    stderr: 'pipe',
  });
  await client.connect(transport);
  return client;
}

// Width and height from a JPEG's start-of-frame segment.
function jpegSize(bytes) {
  for (let at = 2; at + 9 < bytes.length; ) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  return null;
}

const chart = { pid: 812, windowId: 305 };

test('every tool is listed with schemas a validator accepts', async () => {
  const client = await connect('examples/ehr-demo.json');
  try {
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name).sort();
    assert.deepEqual(names, ['click', 'click_at', 'focus_app', 'key', 'list_windows', 'permissions', 'person_status',
      'release', 'screenshot', 'scroll', 'select', 'snapshot', 'start_recording', 'stop_recording', 'transcribe',
      'type', 'wait', 'wait_for', 'window_info']);
    const ajv = new Ajv({ strict: false });
    for (const t of tools) {
      assert.ok(t.description.length > 40, t.name);
      assert.equal(t.inputSchema.type, 'object', t.name);
      ajv.compile(t.inputSchema);
      if (t.outputSchema) ajv.compile(t.outputSchema);
      for (const hint of ['readOnlyHint', 'destructiveHint', 'idempotentHint', 'openWorldHint'])
        assert.equal(typeof t.annotations[hint], 'boolean', `${t.name} ${hint}`);
    }
  } finally {
    await client.close();
  }
});

test('reading, typing, choosing and refusing on the chart', async () => {
  const client = await connect('examples/ehr-demo.json');
  try {
    const before = await client.callTool({ name: 'snapshot', arguments: chart });
    assert.equal(before.isError, false);
    assert.match(before.content[0].text, /^n1 textfield "Reason for visit"/m);
    assert.equal(before.structuredContent.elements[0].name, 'Reason for visit');

    const typed = await client.callTool({ name: 'type', arguments: { ...chart, elementPath: '2.1', text: 'Follow-up, knee pain' } });
    assert.equal(typed.isError, false);
    assert.equal(typed.structuredContent.ok, true);
    const after = await client.callTool({ name: 'snapshot', arguments: chart });
    assert.equal(after.structuredContent.elements.find((e) => e.path === '2.1').value, 'Follow-up, knee pain');

    const chosen = await client.callTool({ name: 'select', arguments: { ...chart, elementPath: '2.3', text: 'established' } });
    assert.equal(chosen.isError, false);
    const shown = await client.callTool({ name: 'snapshot', arguments: chart });
    assert.equal(shown.structuredContent.elements.find((e) => e.path === '2.3').value, 'Established patient');

    // "Sign Note" lies under this point: refused, as a tool result, and
    // nothing on the chart changed.
    const refused = await client.callTool({ name: 'click_at', arguments: { ...chart, x: 820, y: 670 } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, 'That spot is a "Sign Note" button, which Vanu only presses by name, not by position.');
    const unchanged = await client.callTool({ name: 'snapshot', arguments: chart });
    assert.deepEqual(unchanged.structuredContent, shown.structuredContent);

    const pin = await client.callTool({ name: 'type', arguments: { ...chart, elementPath: '2.11', text: '1234' } });
    assert.equal(pin.isError, true);
    assert.equal(pin.content[0].text, 'Vanu never types into password fields.');

    const picture = await client.callTool({ name: 'screenshot', arguments: { windowId: 305, maxWidth: 400 } });
    assert.equal(picture.isError, false);
    const image = picture.content.find((c) => c.type === 'image');
    assert.equal(image.mimeType, 'image/jpeg');
    assert.deepEqual(jpegSize(Buffer.from(image.data, 'base64')),
      { width: picture.structuredContent.width, height: picture.structuredContent.height });
    assert.equal(picture.structuredContent.width, 400);
    // The picture is sent once, as the image; never again as text.
    assert.equal(picture.structuredContent.jpeg, undefined);
    assert.ok(JSON.stringify(picture).length < image.data.length + 2000);

    const person = await client.callTool({ name: 'person_status', arguments: {} });
    assert.equal(person.structuredContent.ok, true);
    assert.equal(person.structuredContent.active, false);

    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /Unknown tool/);
  } finally {
    await client.close();
  }
});

test('an action lands only on the chart read, and where the patient expected is shown', async () => {
  const client = await connect('examples/ehr-demo.json');
  try {
    const read = await client.callTool({ name: 'snapshot', arguments: chart });
    const named = (name) => read.structuredContent.elements.find((e) => e.name === name).id;
    const patient = ['DOE, JANE', 'MRN 004211'];
    const typed = await client.callTool({ name: 'type', arguments: { ...chart, elementPath: '2.1', text: 'Knee pain', expect: patient } });
    assert.equal(typed.structuredContent.ok, true);
    const wrong = await client.callTool({ name: 'click_at', arguments: { ...chart, x: 250, y: 290, expect: ['ROE, RICHARD'] } });
    assert.equal(wrong.isError, true);
    assert.equal(wrong.content[0].text, 'The EHR doesn\'t show "ROE, RICHARD" right now, so Vanu didn\'t act.');
    const malformed = await client.callTool({ name: 'key', arguments: { ...chart, text: 'tab', expect: 'DOE, JANE' } });
    assert.equal(malformed.isError, true);

    // The chart moves on to the next patient in the same window.
    assert.equal((await client.callTool({ name: 'click', arguments: { ...chart, elementId: named('Next patient') } })).isError, false);
    for (const [name, args] of [['click', { elementId: named('Sign Note') }], ['type', { elementPath: '2.1', text: 'Knee pain' }],
      ['select', { elementId: named('Medications reviewed'), text: 'on' }], ['key', { text: 'return' }], ['scroll', { elementPath: '3.1' }]]) {
      const refused = await client.callTool({ name, arguments: { ...chart, ...args } });
      assert.equal(refused.isError, true, name);
      assert.equal(refused.content[0].text,
        'The EHR now shows a different chart or patient than Vanu read, so Vanu didn\'t act.', name);
    }
    const again = await client.callTool({ name: 'snapshot', arguments: chart });
    assert.match(again.content[0].text, /ROE, RICHARD/);
    assert.equal(again.structuredContent.elements.find((e) => e.path === '2.1').value, 'Knee pain');
  } finally {
    await client.close();
  }
});

test('a text that is missing or no text never empties a field', async () => {
  const client = await connect('examples/ehr-demo.json');
  const note = { ...chart, elementPath: '3.1' };
  const noteValue = async () =>
    (await client.callTool({ name: 'snapshot', arguments: chart })).structuredContent.elements.find((e) => e.path === '3.1').value;
  try {
    const before = await noteValue();
    assert.equal(before, 'Follow-up for type 2 diabetes. A1c 7.4 %.');
    for (const text of [undefined, null, ['a'], { t: 1 }, true]) {
      const refused = await client.callTool({ name: 'type', arguments: { ...note, text } });
      assert.equal(refused.isError, true, JSON.stringify(text));
      assert.match(refused.content[0].text, /"text"/);
    }
    assert.equal(await noteValue(), before);
    // A number stands for its digits.
    for (const [number, digits] of [[120, '120'], [7.4, '7.4'], [-3, '-3']]) {
      const typed = await client.callTool({ name: 'type', arguments: { ...note, text: number } });
      assert.equal(typed.isError, false, JSON.stringify(typed.content));
      assert.equal(await noteValue(), digits);
    }
  } finally {
    await client.close();
  }
});

test('a cancelled call never starts, and a cancelled wait frees its lane', async () => {
  const client = await connect('examples/ehr-demo.json');
  const interpreter = async () =>
    (await client.callTool({ name: 'snapshot', arguments: chart })).structuredContent.elements.find((e) => e.path === '2.9').value;
  try {
    assert.equal(await interpreter(), 'off');
    // The click waits behind a 0.7 s pause and is cancelled before it starts.
    const pause = client.callTool({ name: 'wait', arguments: chart });
    const stop = new AbortController();
    const click = client.callTool({ name: 'click', arguments: { ...chart, elementPath: '2.9' } }, undefined, { signal: stop.signal });
    stop.abort('the person pressed Stop');
    await assert.rejects(click);
    await pause;
    assert.equal(await interpreter(), 'off');

    // A running pause is a safe place to stop: the next call is answered
    // long before the pause would have ended.
    const started = Date.now();
    const stopWait = new AbortController();
    const waiting = client.callTool({ name: 'wait', arguments: chart }, undefined, { signal: stopWait.signal });
    await new Promise((resolve) => setTimeout(resolve, 50));
    stopWait.abort('enough');
    await assert.rejects(waiting);
    await client.callTool({ name: 'list_windows', arguments: {} });
    assert.ok(Date.now() - started < 600, `answered after ${Date.now() - started} ms`);
  } finally {
    await client.close();
  }
});

test('an agent loop: a marked picture, a wait for what comes later, the changes it made', async () => {
  const client = await connect('tests/data/orders.json');
  const orders = { pid: 4300, windowId: 700 };
  try {
    const shot = await client.callTool({ name: 'screenshot', arguments: { windowId: 700, marks: true } });
    assert.equal(shot.isError, false);
    assert.equal(shot.content[0].type, 'image');
    const { marks } = shot.structuredContent;
    assert.equal(marks.length, 7);
    // The mark over the Sign button, 300 px right and 400 down in the picture.
    const sign = marks.find((m) => m.x <= 310 && m.x + m.w >= 310 && m.y <= 415 && m.y + m.h >= 415);
    assert.ok(sign, JSON.stringify(marks));
    const pressed = Date.now();
    assert.equal((await client.callTool({ name: 'click', arguments: { ...orders, elementId: sign.id } })).isError, false);

    const found = await client.callTool({
      name: 'wait_for',
      arguments: { ...orders, until: { name: 'Confirm signature', role: 'button' } },
    });
    assert.equal(found.isError, false, found.content[0].text);
    assert.equal(found.structuredContent.element.name, 'Confirm signature');
    // The dialog comes 800 ms after the press, whenever the click's answer
    // came back.
    assert.ok(Date.now() - pressed >= 800, `found ${Date.now() - pressed} ms after the press`);
    assert.ok(found.structuredContent.elapsedMs >= 0);

    // Counted from the marked picture: the dialog's two buttons are new.
    const after = await client.callTool({ name: 'snapshot', arguments: { ...orders, changes: true } });
    assert.equal(after.isError, false);
    assert.match(after.content[0].text, /^Changes since the last snapshot: 2 added, 0 removed, 0 changed, \d+ unchanged\.$/m);
    assert.match(after.content[0].text, /^\+ n\d+ button "Confirm signature"/m);
    assert.ok(!/"Refill"/.test(after.content[0].text), 'unchanged elements with their old ids are only counted');

    const typed = await client.callTool({ name: 'type', arguments: { ...orders, elementId: after.structuredContent.elements[0].id, text: '20 mg' } });
    assert.equal(typed.isError, false, typed.content[0].text);
    const again = await client.callTool({ name: 'snapshot', arguments: { ...orders, changes: true } });
    assert.match(again.content[0].text, /^~ n1 textfield "Dose" value="20 mg" .*\(was value=""\)$/m);
    assert.deepEqual(again.structuredContent.changes.changed, [{ id: 'n1', was: { value: '' } }]);

    // A wait does not hold up other calls, and one that never ends in time
    // says so.
    const started = Date.now();
    const never = client.callTool({ name: 'wait_for', arguments: { ...orders, until: { name: 'Never there' }, timeoutMs: 1500 } });
    await client.callTool({ name: 'snapshot', arguments: orders });
    assert.ok(Date.now() - started < 1200, `a snapshot waited ${Date.now() - started} ms`);
    const late = await never;
    assert.equal(late.isError, true);
    assert.equal(late.content[0].text, 'timeout');
    assert.ok(Date.now() - started >= 1500);

    // A cancelled wait ends at once.
    const stop = new AbortController();
    const cancelled = client.callTool({ name: 'wait_for', arguments: { ...orders, until: { closed: true }, timeoutMs: 30000 } },
      undefined, { signal: stop.signal });
    await new Promise((resolve) => setTimeout(resolve, 100));
    const stopped = Date.now();
    stop.abort('the person took over');
    await assert.rejects(cancelled);
    await client.callTool({ name: 'list_windows', arguments: {} });
    assert.ok(Date.now() - stopped < 600, `answered after ${Date.now() - stopped} ms`);

    const refused = await client.callTool({ name: 'wait_for', arguments: { ...orders, until: {} } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, 'until needs a name, a title or closed: true');
  } finally {
    await client.close();
  }
});

test('a recording on the device', async () => {
  const wav = join(scratch, 'note.wav');
  execFileSync('flite', ['-voice', 'slt', '-t', 'Patient needs a refill. Blood pressure is one hundred forty over ninety.', '-o', wav]);
  const client = await connect('examples/ehr-demo.json');
  try {
    const heard = await client.callTool({ name: 'transcribe', arguments: { path: wav } });
    assert.equal(heard.isError, false, JSON.stringify(heard.content));
    assert.match(heard.structuredContent.text, /patient needs .* one hundred forty over ninety/i);
    const missing = await client.callTool({ name: 'transcribe', arguments: { path: join(scratch, 'none.wav') } });
    assert.equal(missing.isError, true);
  } finally {
    await client.close();
  }
});

test("a person's demonstration, without the typed characters", async () => {
  // The scripted person starts two seconds after the watch does, once the
  // recording is on.
  const scenario = JSON.parse(readFileSync(join(source, 'tests', 'data', 'person.json'), 'utf8'));
  for (const press of scenario.personInput) press.afterMs += 2000;
  const file = join(scratch, 'person.json');
  writeFileSync(file, JSON.stringify(scenario));
  const client = await connect(file);
  try {
    const started = await client.callTool({ name: 'start_recording', arguments: { pid: 812 } });
    assert.equal(started.structuredContent.recording, true);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const busy = await client.callTool({ name: 'person_status', arguments: {} });
    assert.equal(busy.structuredContent.watching, true);
    assert.equal(typeof busy.structuredContent.secondsSinceLastInput, 'number');
    const stopped = await client.callTool({ name: 'stop_recording', arguments: {} });
    const steps = stopped.structuredContent.steps;
    assert.deepEqual(steps.map((s) => s.kind).slice(0, 4), ['focus', 'type', 'type', 'enter']);
    assert.equal(steps[0].name, 'Search chart');
    for (const step of steps) assert.deepEqual(Object.keys(step).filter((k) => !['kind', 'name', 'role', 'context', 'value'].includes(k)), []);
  } finally {
    await client.close();
  }
});

test('a request before initialize is refused', async () => {
  const child = spawn(helper, ['--mcp', '--sim-desktop', 'examples/ehr-demo.json'], { cwd: source });
  const line = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.stdin.write('{"jsonrpc":"2.0","id":7,"method":"tools/list"}\n');
  });
  child.kill();
  const answer = JSON.parse(line);
  assert.equal(answer.id, 7);
  assert.equal(answer.error.code, -32600);
});

// Reads from the launcher's page through WebKit's inspector (VL_DEVTOOLS_PORT): evaluates one expression
// that only looks (texts, places of elements) and prints its value: a text as it is, anything else as JSON.
// Acting on the page is left to the mouse and keyboard of the test. The expression may use:
//   centre(selector, text?)  "x y" of the middle of the first shown element holding the text, or null
//   text(selector)           the first match's text with its blanks run together, or null
//   all(selector)            every match
//   node --experimental-websocket page_read.mjs PORT EXPRESSION
const [port, expression] = process.argv.slice(2);
const helpers = `
  const all = (sel) => [...document.querySelectorAll(sel)];
  const shown = (sel, t) => all(sel).find((e) => e.getClientRects().length > 0 && (t == null || e.textContent.includes(t)));
  const centre = (sel, t) => {
    const e = shown(sel, t);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);
  };
  const text = (sel) => {
    const e = document.querySelector(sel);
    return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null;
  };`;
const ws = new WebSocket(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
const done = (code, text) => {
  if (text !== undefined) (code ? process.stderr : process.stdout).write(text + '\n');
  try {
    ws.close();
  } catch {}
  process.exit(code);
};
setTimeout(() => done(1, 'no answer from the inspector'), 15000);
let sent = false;
const ask = (targetId) => {
  if (sent) return;
  sent = true;
  const inner = { id: 1, method: 'Runtime.evaluate', params: { expression: `(() => { ${helpers} return JSON.stringify(${expression}); })()`, returnByValue: true } };
  ws.send(JSON.stringify({ id: 1, method: 'Target.sendMessageToTarget', params: { targetId, message: JSON.stringify(inner) } }));
};
ws.onerror = () => done(1, 'no inspector on port ' + port);
ws.onmessage = (m) => {
  const msg = JSON.parse(m.data);
  if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page') ask(msg.params.targetInfo.targetId);
  if (msg.method !== 'Target.dispatchMessageFromTarget') return;
  const inner = JSON.parse(msg.params.message);
  if (inner.id !== 1) return;
  const r = inner.result?.result;
  if (inner.error || inner.result?.wasThrown || !r) done(1, JSON.stringify(inner));
  const value = r.value === undefined ? null : JSON.parse(r.value);
  done(0, typeof value === 'string' ? value : JSON.stringify(value));
};

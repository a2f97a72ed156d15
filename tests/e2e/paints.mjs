// Records what the launcher's page paints through WebKit's inspector (VL_DEVTOOLS_PORT) while keys are
// typed: prints "recording" once the record runs, then, after KEYS input events each followed by a painted
// frame (or 60 s at most), one line "left top right bottom" per painted rectangle seen after the first key.
//   node --experimental-websocket paints.mjs PORT KEYS
const [port, keys] = process.argv.slice(2);
const ws = new WebSocket(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
let target = null;
let inputs = 0;
let paintedSince = false;
const rects = [];
const send = (id, method, params = {}) =>
  ws.send(
    JSON.stringify({
      id,
      method: 'Target.sendMessageToTarget',
      params: { targetId: target, message: JSON.stringify({ id, method, params }) },
    }),
  );
const finish = () => {
  send(3, 'Timeline.stop');
  for (const r of rects) console.log(r.join(' '));
  setTimeout(() => process.exit(0), 200);
};
setTimeout(finish, 60_000);
const walk = (record) => {
  if (record.type === 'EventDispatch' && record.data?.type === 'input') {
    inputs++;
    paintedSince = false;
  }
  if (record.type === 'Paint' && inputs > 0 && record.data?.clip) {
    const q = record.data.clip;
    const xs = [q[0], q[2], q[4], q[6]];
    const ys = [q[1], q[3], q[5], q[7]];
    rects.push([Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)]);
    paintedSince = true;
  }
  for (const c of record.children ?? []) walk(c);
};
ws.onerror = () => {
  console.error('no inspector on port ' + port);
  process.exit(1);
};
ws.onmessage = (m) => {
  const msg = JSON.parse(m.data);
  if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page' && target === null) {
    target = msg.params.targetInfo.targetId;
    send(2, 'Timeline.start', { maxCallStackDepth: 0 });
  }
  if (msg.method !== 'Target.dispatchMessageFromTarget') return;
  const inner = JSON.parse(msg.params.message);
  if (inner.id === 2) console.log('recording');
  if (inner.method !== 'Timeline.eventRecorded') return;
  walk(inner.params.record);
  if (inputs >= Number(keys) && paintedSince) finish();
};

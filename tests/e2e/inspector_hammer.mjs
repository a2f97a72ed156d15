// Clients of WebKit's inspector that come early and often: from before anything listens on PORT until the file
// STOP exists, four at a time ask for the inspector's front page over HTTP and open the page's inspector
// socket, ask the page for something as soon as it is offered and close again. Then prints what it saw as JSON:
// rounds tried, sockets opened, messages received.
//   node --experimental-websocket inspector_hammer.mjs PORT STOP
import { existsSync } from 'node:fs';

const [port, stop] = process.argv.slice(2);
const seen = { rounds: 0, opened: 0, messages: 0, pages: 0 };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function socketRound() {
  return new Promise((resolve) => {
    let ws;
    try {
      ws = new WebSocket(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
    } catch {
      resolve();
      return;
    }
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      clearTimeout(limit);
      try {
        ws.close();
      } catch {}
      resolve();
    };
    // An inspector that takes a while to answer is left after a moment, as an impatient client would.
    const limit = setTimeout(end, 300);
    ws.onopen = () => {
      seen.opened++;
      ws.send(JSON.stringify({ id: 1, method: 'Target.setPauseOnStart', params: { pauseOnStart: false } }));
    };
    ws.onmessage = (m) => {
      seen.messages++;
      let msg = null;
      try {
        msg = JSON.parse(m.data);
      } catch {}
      if (msg?.method === 'Target.targetCreated') {
        const inner = { id: 2, method: 'Runtime.evaluate', params: { expression: 'document.readyState' } };
        const targetId = msg.params.targetInfo.targetId;
        ws.send(JSON.stringify({ id: 3, method: 'Target.sendMessageToTarget', params: { targetId, message: JSON.stringify(inner) } }));
        // Half the clients leave at once, with the answer still on its way.
        if (Math.random() < 0.5) end();
      }
    };
    ws.onerror = end;
    ws.onclose = end;
  });
}

async function pageRound() {
  try {
    const r = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(1000) });
    await r.arrayBuffer();
    seen.pages++;
  } catch {}
}

async function client() {
  while (!existsSync(stop)) {
    seen.rounds++;
    await Promise.all([socketRound(), pageRound()]);
    await pause(20);
  }
}

await Promise.all(Array.from({ length: 4 }, client));
process.stdout.write(JSON.stringify(seen) + '\n');
process.exit(0);

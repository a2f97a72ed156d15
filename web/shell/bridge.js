// The page's bridge to the launcher, run by the shell before any of the page's own scripts (a user script
// of the web view; the shell compiles this file in). The page sees only window.__VL__; its promises settle
// from the native answer envelope {"ok":bool,"value":...}, so a rejection carries exactly the value the
// command failed with.
(() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vl;
  if (!channel || window.__VL__) return;
  const post = (message) => {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(text).then((answer) => {
      const envelope = JSON.parse(answer);
      if (envelope.ok) return envelope.value;
      throw envelope.value;
    });
  };
  const listeners = new Map();
  const listen = (event, handler) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  };
  const deliver = (event, text) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(text);
    for (const entry of Array.from(set)) {
      try {
        entry.handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  const op = (action, extra) => post(Object.assign({ op: 'window', action }, extra)).then(() => undefined);
  const bridge = {
    invoke: (cmd, args) => post({ op: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args }),
    listen,
    window: Object.freeze({
      show: () => op('show'),
      setFocus: () => op('setFocus'),
      setSize: (w, h) => op('setSize', { w, h }),
      center: () => op('center'),
      minimize: () => op('minimize'),
      close: () => op('close'),
    }),
  };
  Object.defineProperty(bridge, 'deliver', { value: deliver });
  Object.defineProperty(window, '__VL__', { value: Object.freeze(bridge) });
  // Every key the page receives is counted, before any of the page's own handlers can stop it, and the
  // count goes to the shell, which keeps a click from overtaking keys the page has not yet received.
  const keys = window.webkit.messageHandlers.vlkeys;
  let received = 0;
  if (keys) {
    window.addEventListener(
      'keydown',
      (e) => {
        if (e.isTrusted) keys.postMessage(++received);
      },
      true,
    );
  }
  // A press inside a drag region moves the window, unless it lands on something the player operates.
  const operated = 'button, input, textarea, select, a, [contenteditable]';
  window.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      if (!e.target.closest('[data-vl-drag-region]') || e.target.closest(operated)) return;
      op('startDragging').catch(() => {});
    },
    true,
  );
})();

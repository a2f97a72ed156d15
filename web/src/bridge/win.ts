import { inHost } from './api';

// The page's own window. Outside the launcher there is no window to move, so these do nothing
// (close falls back to closing the browser tab).
function host() {
  return inHost ? window.__VL__?.window : undefined;
}

export const win = {
  show: () => host()?.show() ?? Promise.resolve(),
  setFocus: () => host()?.setFocus() ?? Promise.resolve(),
  setSize: (w: number, h: number) => host()?.setSize(w, h) ?? Promise.resolve(),
  center: () => host()?.center() ?? Promise.resolve(),
  minimize: () => host()?.minimize() ?? Promise.resolve(),
  close: (): Promise<void> => {
    const h = host();
    if (h) return h.close();
    window.close();
    return Promise.resolve();
  },
};

export type WindowOps = typeof win;

/** Attribute the shell looks for: a mouse press on a marked element starts moving the window. */
export const DRAG = { 'data-vl-drag-region': '' } as const;

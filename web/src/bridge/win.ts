import type { HostBridge } from './api';

/**
 * The page's own window. Outside the launcher there is no window to move, so these do nothing
 * (close falls back to closing the browser tab).
 */
export function createWin(host: HostBridge['window'] | undefined) {
  return {
    show: () => host?.show() ?? Promise.resolve(),
    setFocus: () => host?.setFocus() ?? Promise.resolve(),
    setSize: (w: number, h: number) => host?.setSize(w, h) ?? Promise.resolve(),
    center: () => host?.center() ?? Promise.resolve(),
    minimize: () => host?.minimize() ?? Promise.resolve(),
    close: (): Promise<void> => {
      if (host) return host.close();
      window.close();
      return Promise.resolve();
    },
  };
}

export type WindowOps = ReturnType<typeof createWin>;

/** Attribute the shell looks for: a mouse press on a marked element starts moving the window. */
export const DRAG = { 'data-vl-drag-region': '' } as const;

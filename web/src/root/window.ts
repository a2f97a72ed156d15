// The window's size on this screen: the launcher's own window, and the game's after its first install.
import type { WindowOps } from '../bridge/win';

const INSTALL_FREE_WIDTH = 40;
const INSTALL_FREE_HEIGHT = 60;

export type ScreenSize = { availWidth: number; availHeight: number };

/** Window sizes the game offers, by the index stored in its settings. */
export const GAME_SIZES: [number, number][] = [
  [800, 600],
  [1152, 648],
  [1280, 720],
  [1366, 768],
  [1600, 900],
  [1920, 1080],
];

export function largestFittingSize(availWidth: number, availHeight: number): number {
  let best = 0;
  GAME_SIZES.forEach(([w, h], i) => {
    if (w <= availWidth - INSTALL_FREE_WIDTH && h <= availHeight - INSTALL_FREE_HEIGHT) best = i;
  });
  return best;
}

/** Zoom that makes the 1200 × 720 window fit the screen with a small margin. */
export function fitZoom(availWidth: number, availHeight: number): number {
  return Math.min(1, (availWidth - 24) / 1200, (availHeight - 24) / 720);
}

/** Fits the window to the screen, then shows it once the page is drawn. */
export async function fitAndShow(win: WindowOps, screen: () => ScreenSize, setZoom?: (zoom: number) => void) {
  try {
    const scr = screen();
    const zoom = fitZoom(scr.availWidth, scr.availHeight);
    if (zoom < 1) {
      setZoom?.(zoom);
      await win.setSize(Math.floor(1200 * zoom), Math.floor(720 * zoom));
      await win.center();
    }
  } catch {
    // A window that cannot be resized is still shown at its normal size.
  }
  try {
    // The window opens on a page already drawn in its own fonts rather than on a blank rectangle. A hidden
    // window paints no frames, so the frame pair is awaited only where the page is already on screen (a
    // browser, or a reload after the web process ended).
    if (typeof document !== 'undefined') {
      await document.fonts?.ready;
      if (document.visibilityState === 'visible' && typeof requestAnimationFrame === 'function')
        await new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    }
  } catch {
    // Fonts that fail to load leave the fallback fonts in place; the window is shown all the same.
  }
  try {
    await win.show();
    await win.setFocus();
  } catch {
    // Nothing more to do: the shell keeps the window as it is.
  }
}

// Endless animations are what keeps a software-rendered window busy while the launcher sits
// idle. They stop while the window is minimised or hidden, and the sweeping light bands run
// as one-shot animations between quiet pauses instead of an endless loop.
import { useEffect, useRef } from 'preact/hooks';

export const PAUSED_CLASS = 'vl-paused';

/** Keeps a class on the document's root while the page cannot be seen; answers the undo. */
export function pauseWhileHidden(doc: Document = document): () => void {
  const apply = () => doc.documentElement.classList.toggle(PAUSED_CLASS, doc.visibilityState !== 'visible');
  apply();
  doc.addEventListener('visibilitychange', apply);
  return () => {
    doc.removeEventListener('visibilitychange', apply);
    doc.documentElement.classList.remove(PAUSED_CLASS);
  };
}

export function prefersReducedMotion(): boolean {
  try {
    return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  } catch {
    return false;
  }
}

// The crown's bob: up 4 px and back over 5 s, endless, in whole pixels. A timer moves it only when its
// place changes (eight times a round): a running style animation keeps the engine drawing at the
// screen's rate even between its steps.
export const BOB_MS = 5000;
export const BOB_PX = 4;

/** Bobs the element while the page is visible and no reduced motion is asked for. */
export function useBob<T extends HTMLElement>() {
  const el = useRef<T>(null);
  useEffect(() => {
    const stepMs = BOB_MS / (2 * BOB_PX);
    let step = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const place = (up: number) => {
      if (el.current) el.current.style.transform = up ? `translateY(-${up}px)` : '';
    };
    const tick = () => {
      timer = undefined;
      if (document.visibilityState !== 'visible') return;
      if (prefersReducedMotion()) {
        step = 0;
        place(0);
      } else {
        step = (step + 1) % (2 * BOB_PX);
        place(step <= BOB_PX ? step : 2 * BOB_PX - step);
      }
      timer = setTimeout(tick, stepMs);
    };
    const seen = () => {
      if (document.visibilityState === 'visible' && timer === undefined) timer = setTimeout(tick, stepMs);
    };
    document.addEventListener('visibilitychange', seen);
    seen();
    return () => {
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', seen);
      place(0);
    };
  }, []);
  return el;
}

const SWEEP_MS = 840;
// The sweep moves in whole frames at this rate: where the window is drawn without a graphics card each
// change costs a repaint of its own, and at the screen's rate the band alone kept a core busy.
export const SWEEP_FPS = 15;

/**
 * A light band crossing its element: first after `delayMs`, then every `everyMs`, only while
 * `on` holds and the page is visible. The band moves by transform alone, in frames of
 * `SWEEP_FPS`: the animation is held paused and its time moved on once per frame.
 */
export function useSweep<T extends HTMLElement>(delayMs: number, everyMs: number, on: boolean, honourReducedMotion = false) {
  const band = useRef<T>(null);
  useEffect(() => {
    if (!on) return;
    if (honourReducedMotion && prefersReducedMotion()) return;
    let timer: ReturnType<typeof setTimeout>;
    let frameTimer: ReturnType<typeof setTimeout> | undefined;
    let sweep: Animation | null = null;
    const frameMs = 1000 / SWEEP_FPS;
    const end = () => {
      clearTimeout(frameTimer);
      sweep?.cancel();
      sweep = null;
    };
    const frame = (at: number) => {
      if (!sweep || at >= SWEEP_MS || document.visibilityState !== 'visible') return end();
      sweep.currentTime = at;
      frameTimer = setTimeout(() => frame(at + frameMs), frameMs);
    };
    const run = () => {
      const el = band.current;
      if (el && document.visibilityState === 'visible' && typeof el.animate === 'function') {
        end();
        sweep = el.animate([{ transform: 'translateX(0)' }, { transform: 'translateX(475%)' }], {
          duration: SWEEP_MS,
          easing: 'cubic-bezier(0.2, 0.7, 0.2, 1)',
        });
        sweep.pause();
        frame(0);
      }
      timer = setTimeout(run, everyMs);
    };
    timer = setTimeout(run, delayMs);
    return () => {
      clearTimeout(timer);
      end();
    };
  }, [on, delayMs, everyMs]);
  return band;
}

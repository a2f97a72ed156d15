// Endless animations are what keeps a software-rendered window busy while the launcher sits
// idle. They stop while the window is minimised or hidden, the sweeping light bands run as
// one-shot sweeps between quiet pauses instead of an endless loop, and every timed change
// takes its own turn (see turnSource).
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

/** The window's regions while a dialog is open over them (modal.css). */
export const UNDER_DIALOG = '.behind-dialog > :is(.titlebar, .stage, .bottombar)';

/**
 * Whether the element lies behind an open dialog. The window there is drawn blurred, and the web view
 * blurs a part repainted on its own inside that part only: the page's timed motions wait there.
 */
export function underDialog(el: Element | null | undefined): boolean {
  return !!el?.closest(UNDER_DIALOG);
}

export function prefersReducedMotion(): boolean {
  try {
    return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  } catch {
    return false;
  }
}

// Where the window is drawn without a graphics card, changes in distant parts of the page that land
// in one frame are repainted as one rectangle spanning them all: the clock's tick and the crown's
// step drawn together cost ten times what they cost apart. Timed changes (the clock, the crown, the
// light bands) therefore take turns, at least TURN_GAP_MS apart: more than two frames at 60 Hz, so
// each is drawn in a frame of its own.
export const TURN_GAP_MS = 40;

const turns: Array<() => void> = [];
let lastTurn = -Infinity;
let turnTimer: ReturnType<typeof setTimeout> | undefined;

function nextTurn() {
  turnTimer = undefined;
  // A clock that went back (a test's fake clock taking over) counts as a free turn.
  const since = performance.now() - lastTurn;
  if (since >= 0 && since < TURN_GAP_MS) {
    turnTimer = setTimeout(nextTurn, TURN_GAP_MS - since);
    return;
  }
  const change = turns.shift();
  if (!change) return;
  lastTurn = performance.now();
  change();
  // A change may draw in a microtask of its own (a component's render): the gap counts from its end.
  queueMicrotask(() => (lastTurn = performance.now()));
  if (turns.length) turnTimer = setTimeout(nextTurn, TURN_GAP_MS);
}

/**
 * One source of timed changes (the clock, the crown, a light band). `take` runs a change at once when
 * no other timed change ran in the last TURN_GAP_MS, else in the next free turn; at most one change of
 * a source waits, a newer one replacing it. `drop` forgets the one waiting.
 */
export function turnSource() {
  let waiting: (() => void) | undefined;
  const drop = () => {
    const at = waiting ? turns.indexOf(waiting) : -1;
    if (at >= 0) turns.splice(at, 1);
    waiting = undefined;
  };
  const take = (change: () => void) => {
    drop();
    const turn = () => {
      waiting = undefined;
      change();
    };
    waiting = turn;
    turns.push(turn);
    if (turnTimer === undefined) nextTurn();
  };
  return { take, drop };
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
    let shown = 0;
    const turn = turnSource();
    const place = (up: number) => {
      shown = up;
      // Never without a transform: taking it off at the bottom of the bob repaints the whole title bar.
      if (el.current) el.current.style.transform = `translateY(${-up}px)`;
    };
    const tick = () => {
      timer = undefined;
      if (document.visibilityState !== 'visible') return;
      if (underDialog(el.current)) {
        // Held where it is until the dialog closes.
        timer = setTimeout(tick, stepMs);
        return;
      }
      step = prefersReducedMotion() ? 0 : (step + 1) % (2 * BOB_PX);
      const up = step <= BOB_PX ? step : 2 * BOB_PX - step;
      if (up !== shown) turn.take(() => place(up));
      timer = setTimeout(tick, stepMs);
    };
    const seen = () => {
      if (document.visibilityState === 'visible' && timer === undefined) timer = setTimeout(tick, stepMs);
    };
    document.addEventListener('visibilitychange', seen);
    seen();
    return () => {
      clearTimeout(timer);
      turn.drop();
      document.removeEventListener('visibilitychange', seen);
      place(0);
    };
  }, []);
  return el;
}

const SWEEP_MS = 840;
const SWEEP_TO = 475; // percent of the band's own width
// The sweep moves in whole frames at this rate: where the window is drawn without a graphics card each
// change costs a repaint of its own, and at the screen's rate the band alone kept a core busy.
export const SWEEP_FPS = 15;

/** The cubic Bézier easing through (0,0), (x1,y1), (x2,y2), (1,1): the eased progress at time fraction `x`. */
function cubicBezier(x1: number, y1: number, x2: number, y2: number): (x: number) => number {
  const at = (a: number, b: number, t: number) => 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < x) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}
const sweepEase = cubicBezier(0.2, 0.7, 0.2, 1);

/**
 * A light band crossing its element: first after `delayMs`, then every `everyMs`, only while
 * `on` holds and the page is visible. The band moves by transform alone, SWEEP_FPS times a
 * second, each move in a turn of its own, placed by the time since the sweep began. The element
 * clips the band, so only the frames that show some of it are drawn: the sweep starts with the
 * band still outside on the left and its eased end crawls on outside on the right, and drawing
 * those frames would cost as much as the ones that can be seen.
 */
export function useSweep<T extends HTMLElement>(
  delayMs: number,
  everyMs: number,
  on: boolean,
  honourReducedMotion = false,
) {
  const band = useRef<T>(null);
  useEffect(() => {
    if (!on) return;
    if (honourReducedMotion && prefersReducedMotion()) return;
    let timer: ReturnType<typeof setTimeout>;
    let frameTimer: ReturnType<typeof setTimeout> | undefined;
    const turn = turnSource();
    let began = 0;
    let entered = false;
    // Whether the band, moved by `shift` percent of its width, shows inside its element.
    let shows = (_shift: number) => true;
    const frameMs = 1000 / SWEEP_FPS;
    const rest = () => {
      if (band.current?.style.transform) band.current.style.transform = '';
    };
    const end = () => {
      clearTimeout(frameTimer);
      turn.drop();
      rest();
    };
    const move = () => {
      const el = band.current;
      const at = performance.now() - began;
      if (!el || at >= SWEEP_MS || document.visibilityState !== 'visible' || underDialog(el)) return rest();
      const shift = SWEEP_TO * sweepEase(at / SWEEP_MS);
      if (shows(shift)) {
        entered = true;
        el.style.transform = `translateX(${shift.toFixed(1)}%)`;
      } else if (entered) {
        // Crossed: what is left of the sweep happens out of sight.
        return rest();
      }
      frameTimer = setTimeout(() => turn.take(move), frameMs);
    };
    const run = () => {
      const el = band.current;
      if (el && document.visibilityState === 'visible' && !underDialog(el)) {
        end();
        const home = el.getBoundingClientRect();
        const clip = el.parentElement?.getBoundingClientRect();
        shows = (shift) => {
          if (!clip) return true;
          const left = home.left + (shift / 100) * home.width;
          return left < clip.right && left + home.width > clip.left;
        };
        began = performance.now();
        entered = false;
        turn.take(move);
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

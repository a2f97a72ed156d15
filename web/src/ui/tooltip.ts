// The page's own tooltip: one box for every element that carries a `data-tip` text. The web view's tooltip
// (the `title` attribute) is a window of the desktop's: a black box that reached outside the launcher's
// window, outlived an element that went away under a still pointer and covered an open menu. This one is
// drawn inside the page, kept inside the window and gone with its element, or once a dialog covers it.
//
// The title bar's tools draw theirs from the style sheet alone (tooltip.css): they sit at the window's top
// right, where a box below them always fits.

import { underDialog } from './motion';

const SHOW_AFTER_MS = 600;

/** The attributes of an element with a tip: the text the tip shows, also its description to assistive
 *  technology, as a title attribute was. Nothing without a text. */
export function tip(text: string | null | undefined): { 'data-tip'?: string; 'aria-description'?: string } {
  return text ? { 'data-tip': text, 'aria-description': text } : {};
}
const GAP = 6;
const MARGIN = 4;
const OWN_CSS_TIPS = '.tb-tools';

/** Where a box of size `w` × `h` goes for an element at `r` in a `vw` × `vh` window: below it when it fits,
 *  else above, centred on it and moved inside the window. */
export function placeTip(
  r: { left: number; top: number; right: number; bottom: number },
  w: number,
  h: number,
  vw: number,
  vh: number,
): { x: number; y: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)));
  const below = r.bottom + GAP;
  const y = below + h <= vh - MARGIN ? below : clamp(r.top - GAP - h, MARGIN, vh - MARGIN - h);
  const x = clamp((r.left + r.right) / 2 - w / 2, MARGIN, vw - MARGIN - w);
  return { x, y };
}

/** The scale from an element's reported box to the window's pixels: the layout is zoomed on small screens,
 *  and engines differ on whether a box inside a zoomed element is reported zoomed. */
function boxScale(doc: Document): number {
  const zoom = parseFloat(getComputedStyle(doc.documentElement).getPropertyValue('--zoom')) || 1;
  if (zoom === 1) return 1;
  const app = doc.querySelector<HTMLElement>('.app');
  if (!app || app.offsetWidth === 0) return 1;
  const reported = app.getBoundingClientRect().width;
  return Math.abs(reported - app.offsetWidth * zoom) < 1 ? 1 : zoom;
}

/** Starts the tooltip on `doc`; answers what stops it. */
export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView!;
  const box = doc.createElement('div');
  box.className = 'page-tip';
  box.setAttribute('role', 'tooltip');
  box.setAttribute('aria-hidden', 'true');
  box.hidden = true;
  doc.body.appendChild(box);

  let target: HTMLElement | null = null;
  let timer: number | undefined;
  // Watches the page only while a tip is shown: its element may go away, or its text change, under a still
  // pointer.
  const watch = new MutationObserver(() => {
    if (!target) return;
    const text = target.isConnected && !underDialog(target) ? target.dataset.tip : undefined;
    if (!text || target.getAttribute('aria-expanded') === 'true') hide();
    else if (text !== box.textContent) {
      box.textContent = text;
      place();
    }
  });

  const place = () => {
    if (!target) return;
    const s = boxScale(doc);
    const r = target.getBoundingClientRect();
    const rect = { left: r.left * s, top: r.top * s, right: r.right * s, bottom: r.bottom * s };
    const { x, y } = placeTip(rect, box.offsetWidth, box.offsetHeight, win.innerWidth, win.innerHeight);
    box.style.left = `${Math.round(x)}px`;
    box.style.top = `${Math.round(y)}px`;
  };
  const show = () => {
    timer = undefined;
    const text = target?.isConnected && !underDialog(target) ? target.dataset.tip : undefined;
    if (!target || !text || target.getAttribute('aria-expanded') === 'true') return;
    box.textContent = text;
    box.hidden = false;
    place();
    watch.observe(doc.body, { childList: true, subtree: true, attributes: true, characterData: true });
  };
  const hide = () => {
    if (timer !== undefined) win.clearTimeout(timer);
    timer = undefined;
    target = null;
    if (!box.hidden) {
      box.hidden = true;
      watch.disconnect();
    }
  };

  const over = (e: Event) => {
    const el = (e.target as Element | null)?.closest?.<HTMLElement>('[data-tip]') ?? null;
    if (el === target) return;
    hide();
    if (!el || el.closest(OWN_CSS_TIPS)) return;
    target = el;
    timer = win.setTimeout(show, SHOW_AFTER_MS);
  };
  const out = (e: PointerEvent) => {
    if (target && !(e.relatedTarget instanceof Node && target.contains(e.relatedTarget))) hide();
  };
  doc.addEventListener('pointerover', over);
  doc.addEventListener('pointerout', out);
  // Pressing, typing or scrolling puts a tip away, as the desktop's own do.
  for (const type of ['pointerdown', 'keydown', 'wheel']) doc.addEventListener(type, hide, true);
  win.addEventListener('blur', hide);
  return () => {
    hide();
    doc.removeEventListener('pointerover', over);
    doc.removeEventListener('pointerout', out);
    for (const type of ['pointerdown', 'keydown', 'wheel']) doc.removeEventListener(type, hide, true);
    win.removeEventListener('blur', hide);
    box.remove();
  };
}

import { useLayoutEffect, useRef } from 'preact/hooks';
import type { CheckResult, ErrorValue, LauncherInfo, ProgressEvent } from '../bridge/types';
import { fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { useSweep } from '../ui/motion';
import type { Phase } from '../root/state';
import { bottomView } from './model';
import { tip } from '../ui/tooltip';

export interface BottomBarProps {
  phase: Phase;
  progress: ProgressEvent | null;
  check: CheckResult | null;
  error: ErrorValue | null;
  launched: boolean;
  info: LauncherInfo | null;
  installing: boolean;
  onPrimary: () => void;
  onPause: () => void;
  onRepair: () => void;
  onLag: () => void;
  hasDiscord: boolean;
  localDetail: string | null;
  subLabel: string | null;
}

/**
 * Keeps the play button's label on one line: a label wider than the room beside the icon (the longest
 * words of some languages, at the button's display size) is set in a smaller size that just fits.
 */
function useOneLine(label: string, soon: boolean) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const fit = () => {
      const main = el.parentElement;
      if (!main) return;
      el.style.fontSize = '';
      const icon = main.firstElementChild as HTMLElement | null;
      const gap = parseFloat(getComputedStyle(main).columnGap) || 0;
      const room =
        main.clientWidth - (icon && icon !== el ? icon.getBoundingClientRect().width / zoomOf(main) + gap : 0);
      if (room <= 0 || el.scrollWidth <= room) return;
      let size = Math.floor(((parseFloat(getComputedStyle(el).fontSize) * room) / el.scrollWidth) * 2) / 2;
      el.style.fontSize = `${size}px`;
      // Glyph widths do not scale exactly with the size: step down until it fits.
      while (el.scrollWidth > room && size > 12) {
        size -= 0.5;
        el.style.fontSize = `${size}px`;
      }
    };
    fit();
    // The display face may arrive after the first measure and change the label's width: measure again then.
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(fit);
    watch.observe(el);
    return () => watch.disconnect();
  }, [label, soon]);
  return ref;
}

/** The layout scale applied to an element (the window's zoom on small screens). */
function zoomOf(el: HTMLElement): number {
  const drawn = el.getBoundingClientRect().width;
  return el.offsetWidth > 0 && drawn > 0 ? drawn / el.offsetWidth : 1;
}

export function BottomBar(props: BottomBarProps) {
  const { t, lang } = useLang();
  const v = bottomView(
    {
      phase: props.phase,
      progress: props.progress,
      check: props.check,
      error: props.error,
      launched: props.launched,
      installing: props.installing,
      local: props.localDetail != null,
      localDetail: props.localDetail,
      hasDiscord: props.hasDiscord,
      subLabel: props.subLabel,
    },
    t,
    lang,
  );
  const b = v.button;
  const band = useSweep<HTMLSpanElement>(800, 6000, b.enabled);
  const labelRef = useOneLine(b.label, b.soon);
  const trackCls = ['bar-track', v.determinate || v.moving ? '' : 'idle', v.moving ? 'moving' : '']
    .filter(Boolean)
    .join(' ');
  const btnCls = ['play-btn', b.enabled ? 'shine' : '', b.sub ? 'tall' : '', b.soon ? 'soon' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <footer class="bottombar" data-phase={props.phase}>
      <div class="status">
        <div class={`status-title tone-${v.tone}`}>
          {v.toneIcon && <Icon name={v.toneIcon} size={16} class="tone-icon" />}
          <span class="status-text">{v.title}</span>
          {v.showPause && (
            <button type="button" class="link-btn pause-btn" onClick={props.onPause}>
              <Icon name="pause" size={12} />
              {t.button.pause}
            </button>
          )}
        </div>
        <div
          class={trackCls}
          role="progressbar"
          aria-valuenow={v.percent ?? undefined}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <div
            class={`bar-fill${v.determinate && props.phase !== 'paused' ? ' active' : ''}`}
            style={{ width: `${v.fill}%` }}
          />
        </div>
        <div class="status-detail">
          <span class="detail-text" {...tip(v.tooltip ?? undefined)}>
            {v.detail}
          </span>
          <span class="meta">
            {props.info?.version && (
              <span class="meta-version">{fill(t.footer.launcher, { v: props.info.version })}</span>
            )}
            {v.showLinks && (
              <>
                <button
                  type="button"
                  class="link-btn"
                  {...tip(t.footer.repairTitle)}
                  disabled={v.repairDisabled}
                  onClick={props.onRepair}
                >
                  <Icon name="wrench" size={12} />
                  {t.footer.repair}
                </button>
                <button type="button" class="link-btn" {...tip(t.footer.lagTitle)} onClick={props.onLag}>
                  <Icon name="chart" size={12} />
                  {t.footer.lag}
                </button>
              </>
            )}
          </span>
        </div>
      </div>
      <button type="button" class={btnCls} disabled={!b.enabled} onClick={props.onPrimary}>
        <span class="play-main">
          <Icon name={b.icon} size={24} class={b.spinning ? 'spin' : undefined} />
          <span class="play-label" ref={labelRef}>
            {b.label}
          </span>
        </span>
        {b.sub && <span class="play-sub">{b.sub}</span>}
        {b.enabled && <span class="shine-band" ref={band} aria-hidden="true" />}
      </button>
    </footer>
  );
}

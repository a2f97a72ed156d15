// What the bottom bar shows for a phase: status title, detail, tone, bar and play button.
// Kept apart from the component so every phase can be checked as plain data.
import type { CheckResult, ErrorValue, ProgressEvent } from '../bridge/types';
import { fill, type Dict } from '../i18n/dict';
import { formatCount, formatDuration, formatSize } from '../ui/format';
import type { Phase } from '../root/state';

export interface BarInput {
  phase: Phase;
  progress: ProgressEvent | null;
  check: CheckResult | null;
  error: ErrorValue | null;
  launched: boolean;
  installing: boolean;
  local: boolean;
  localDetail: string | null;
  hasDiscord: boolean;
  subLabel: string | null;
}

export type Tone = 'ok' | 'warn' | 'err' | 'soon' | 'none';

export interface BarView {
  title: string;
  detail: string;
  tooltip: string | null;
  tone: Tone;
  toneIcon: string | null;
  showPause: boolean;
  percent: number | null;
  determinate: boolean;
  moving: boolean;
  fill: number;
  button: { label: string; icon: string; spinning: boolean; enabled: boolean; sub: string | null; soon: boolean };
  showLinks: boolean;
  repairDisabled: boolean;
}

const JOIN = '  ·  ';

export function percentOf(p: ProgressEvent | null): number | null {
  if (!p || !(p.total > 0)) return null;
  return Math.min(100, (p.done / p.total) * 100);
}

/** Offline reason: the network failure class when known, else the plain connection message. */
export function networkReasonText(t: Dict, err: ErrorValue | null | undefined): string {
  if (err?.reason) {
    const net = t.net as Record<string, string>;
    return fill(net[err.reason] ?? t.errors.network, { http: err.http ?? '' });
  }
  return t.errors.network;
}

export function bottomView(input: BarInput, t: Dict, lang: string): BarView {
  const { phase, progress: p, check } = input;
  const pphase = p?.phase;
  const percent = percentOf(p);
  const size = (n: number) => formatSize(n, lang);

  let title = '';
  let detail = '';
  let tooltip: string | null = null;
  let tone: Tone = 'none';

  switch (phase) {
    case 'checking':
    case 'restarting':
      if (phase === 'restarting') {
        title = t.status.restarting;
      } else if (pphase === 'self-update') {
        title = t.status.selfUpdate;
      } else if (pphase === 'scan' && p) {
        title = t.status.scanning;
        detail = fill(t.progress.files, {
          done: formatCount(p.filesDone, lang),
          total: formatCount(p.filesTotal, lang),
        });
      } else {
        title = t.status.connecting;
        if (pphase === 'manifest' && p) {
          const parts: string[] = [];
          if (p.done > 0) parts.push(fill(t.status.list, { done: size(p.done) }));
          if (p.filesDone > 1) parts.push(fill(t.status.retry, { n: p.filesDone, total: p.filesTotal }));
          detail = parts.join(JOIN);
        }
      }
      break;
    case 'updating':
      title = pphase === 'finish' ? t.status.finishing : input.installing ? t.status.installing : t.status.downloading;
      if (pphase === 'download' && p && p.total > 0) {
        const parts = [fill(t.progress.of, { done: size(p.done), total: size(p.total) })];
        if (p.speed != null && p.speed > 1024) parts.push(fill(t.progress.speed, { speed: size(p.speed) }));
        if (p.eta != null && p.eta > 0) parts.push(fill(t.progress.eta, { eta: formatDuration(p.eta, t) }));
        detail = parts.join(JOIN);
      }
      break;
    case 'ready':
      title = input.launched ? t.status.launched : input.local ? t.local.ready : t.status.ready;
      detail = input.localDetail ?? (check?.localVersion ? fill(t.footer.client, { v: check.localVersion }) : '');
      tone = 'ok';
      break;
    case 'launching':
      title = t.status.launching;
      tone = 'ok';
      break;
    case 'update':
      title = fill(t.status.update, { size: size(check?.downloadBytes ?? 0) });
      break;
    case 'install':
      title = t.status.install;
      detail = fill(t.status.installSize, { size: size(check?.downloadBytes ?? 0) });
      tone = 'warn';
      break;
    case 'offline': {
      title = t.status.offline;
      const reason = networkReasonText(t, check?.error);
      detail = check?.installed ? t.status.offlinePlay : reason;
      const tip = [check?.installed ? reason : '', check?.error?.detail ?? ''].filter((x) => x !== '');
      tooltip = tip.length ? tip.join('\n') : null;
      tone = 'warn';
      break;
    }
    case 'paused':
      title = t.status.paused;
      tone = 'warn';
      break;
    case 'soon':
      title = t.status.soon;
      detail = t.status.soonDetail;
      tone = 'soon';
      break;
    case 'error': {
      const errors = t.errors as Record<string, string>;
      title = (input.error && errors[input.error.code]) || t.errors.unknown;
      detail = input.error?.detail ?? '';
      tooltip = detail || null;
      tone = 'err';
      break;
    }
  }

  const determinate = phase === 'updating' || (phase === 'checking' && pphase === 'scan') || phase === 'paused';
  const moving = (phase === 'checking' && pphase !== 'scan') || (phase === 'updating' && percent == null);
  const fillPct = determinate && percent != null ? percent : phase === 'ready' || phase === 'launching' ? 100 : 0;

  const button = playButton(input, t, percent);
  return {
    title,
    detail,
    tooltip,
    tone,
    toneIcon:
      tone === 'ok' ? 'check' : tone === 'warn' || tone === 'err' ? 'alert' : tone === 'soon' ? 'compass' : null,
    showPause: phase === 'updating' && pphase === 'download',
    percent,
    determinate,
    moving,
    fill: fillPct,
    button,
    showLinks: phase !== 'soon' && !input.local,
    repairDisabled: phase === 'checking' || phase === 'updating',
  };
}

function playButton(input: BarInput, t: Dict, percent: number | null): BarView['button'] {
  const b = { label: t.button.play, icon: 'play', spinning: false, enabled: true, sub: input.subLabel, soon: false };
  switch (input.phase) {
    case 'checking':
    case 'restarting':
      return { ...b, label: t.button.checking, icon: 'refresh', spinning: true, enabled: false };
    case 'updating':
      return {
        ...b,
        label: input.progress?.phase === 'download' && percent != null ? `${Math.floor(percent)}%` : t.button.updating,
        icon: 'download',
        enabled: false,
      };
    case 'launching':
      return { ...b, label: t.button.opening, enabled: false };
    case 'install':
      return { ...b, label: t.button.install, icon: 'download' };
    case 'update':
      return { ...b, label: t.button.update, icon: 'download' };
    case 'paused':
      return { ...b, label: t.button.resume, icon: 'download' };
    case 'error':
      return { ...b, label: t.button.retry, icon: 'refresh' };
    case 'offline':
      return input.check?.installed ? b : { ...b, label: t.button.retry, icon: 'refresh' };
    case 'soon':
      return {
        ...b,
        label: t.button.soon,
        icon: 'crown',
        enabled: input.hasDiscord,
        sub: input.hasDiscord ? t.button.soonSub : null,
        soon: true,
      };
    default:
      return b;
  }
}

/** The install needs the bytes it writes plus 256 MiB to spare on the disk. */
export const INSTALL_MARGIN = 268_435_456;

export function installBlocked(check: Pick<CheckResult, 'freeBytes' | 'writeBytes'>): boolean {
  return check.freeBytes != null && check.freeBytes < check.writeBytes + INSTALL_MARGIN;
}

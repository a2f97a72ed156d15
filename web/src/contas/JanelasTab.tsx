import { useEffect, useId, useState } from 'preact/hooks';
import { useApi } from '../bridge/context';
import type { Monitor, Prefs } from '../bridge/types';
import { fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { shownMonitor, shownPrefs } from './model';

export interface JanelasTabProps {
  prefs: Prefs | null;
  onHoldPrefs: (p: Prefs) => void;
}

const LAYOUTS = ['grade', 'principal', 'cascata'] as const;

/** Small drawing of a layout: frames with the main window marked. */
function LayoutDrawing({ layout }: { layout: string }) {
  const frames: [number, number, number, number][] =
    layout === 'cascata'
      ? [
          [4, 4, 26, 18],
          [10, 9, 26, 18],
          [16, 14, 26, 18],
        ]
      : layout === 'principal'
        ? [
            [2, 2, 30, 28],
            [34, 2, 12, 8],
            [34, 12, 12, 8],
            [34, 22, 12, 8],
          ]
        : [
            [2, 2, 21, 13],
            [25, 2, 21, 13],
            [2, 17, 21, 13],
            [25, 17, 21, 13],
          ];
  const main = layout === 'cascata' ? frames.length - 1 : 0;
  return (
    <svg viewBox="0 0 48 32" width={48} height={32} aria-hidden="true" class="layout-drawing">
      {frames.map(([x, y, w, h], i) => (
        <rect x={x} y={y} width={w} height={h} rx={1.5} class={i === main ? 'main' : ''} />
      ))}
    </svg>
  );
}

export function JanelasTab({ prefs, onHoldPrefs }: JanelasTabProps) {
  const { t } = useLang();
  const api = useApi();
  const id = useId();
  const [monitors, setMonitors] = useState<Monitor[]>([]);
  const [arrangeNone, setArrangeNone] = useState(false);
  useEffect(() => {
    api.monitores().then(
      (m) => setMonitors(Array.isArray(m) ? m : []),
      () => setMonitors([]),
    );
  }, []);
  const shown = shownPrefs(prefs);
  const monitor = shownMonitor(shown.monitor, monitors.length);
  const set = (patch: Partial<Prefs>) => {
    const next = { ...shown.prefs, ...patch };
    onHoldPrefs(next);
    void api.setPrefs(next).catch(() => {});
  };
  const arrange = async () => {
    let n = 0;
    try {
      n = await api.jogosOrganizar(shown.layout, monitor);
    } catch {
      n = 0;
    }
    setArrangeNone(n === 0);
  };
  const layouts = t.contas.layouts as Record<string, string[]>;
  return (
    <div class="janelas-tab">
      <h4 class="section-title">{t.contas.arrange}</h4>
      <div class="layouts">
        {LAYOUTS.map((l) => (
          <button
            type="button"
            class={shown.layout === l ? 'layout on' : 'layout'}
            aria-pressed={shown.layout === l}
            onClick={() => set({ layout: l })}
          >
            <LayoutDrawing layout={l} />
            <b>{layouts[l][0]}</b>
            <small>{layouts[l][1]}</small>
          </button>
        ))}
      </div>
      <div class="arrange-row">
        {monitors.length >= 2 && (
          <select
            aria-label={t.contas.arrange}
            value={String(monitor)}
            onChange={(e) => set({ monitor: Number(e.currentTarget.value) })}
          >
            {monitors.map((m, i) => (
              <option value={String(i)}>{fill(t.contas.monitor, { n: i + 1, w: m.largura, h: m.altura })}</option>
            ))}
          </select>
        )}
        <button type="button" class="btn gold" onClick={() => void arrange()}>
          <Icon name="compass" size={13} />
          {t.contas.arrangeNow}
        </button>
        {arrangeNone && <small role="status">{t.contas.arrangeNone}</small>}
      </div>
      <label class="check">
        <input
          type="checkbox"
          checked={shown.organizarAuto}
          onChange={(e) => set({ organizarAuto: e.currentTarget.checked })}
        />
        {t.contas.arrangeAuto}
      </label>
      <p class="hint">{t.contas.arrangeHint}</p>
      <h4 class="section-title">{t.contas.switchTitle}</h4>
      <p class="switch-line" id={`${id}-sw`}>
        <kbd>Ctrl</kbd> + <kbd>Tab</kbd> {t.contas.switchText}
      </p>
      <label class="check">
        <input
          type="checkbox"
          checked={shown.atalho}
          aria-describedby={`${id}-sw`}
          onChange={(e) => set({ atalho: e.currentTarget.checked })}
        />
        {t.contas.switchOn}
      </label>
      <p class="hint">{t.contas.switchHint}</p>
      <label class="check">
        <input type="checkbox" checked={shown.fpsFundo} onChange={(e) => set({ fpsFundo: e.currentTarget.checked })} />
        {t.contas.bgSave}
      </label>
      <p class="hint">{t.contas.bgSaveHint}</p>
      <p class="hint">{t.contas.nextOpen}</p>
    </div>
  );
}

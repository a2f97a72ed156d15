import { useEffect, useId, useState } from 'preact/hooks';
import { toError } from '../bridge/api';
import { useApi } from '../bridge/context';
import type { ErrorValue, GameSettings, LauncherInfo, Prefs, TweakView } from '../bridge/types';
import { LANGUAGES, fill, type Lang } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { Modal } from '../ui/Modal';
import { Tabs } from '../ui/Tabs';
import { formatSize } from '../ui/format';
import { ChoiceRow, SettingRow } from './SettingRow';
import {
  DEFAULT_EDIT_PREFS,
  FPS_LIMITS,
  UI_SCALES,
  localized,
  saveSettings,
  sizeLabels,
  toggleTweak,
  type Loaded,
} from './model';

export interface SettingsDialogProps {
  info: LauncherInfo | null;
  prefs: Prefs | null;
  lang: Lang;
  busy: boolean;
  tweaks: TweakView[];
  local: boolean;
  onClose: () => void;
  onHoldPrefs: (p: Prefs) => void;
  onRepair: () => void;
  onChanged: () => void;
}

type Tab = 'video' | 'audio' | 'tweaks' | 'launcher';
const TABS: [Tab, string][] = [
  ['video', 'monitor'],
  ['audio', 'volume'],
  ['tweaks', 'sparkles'],
  ['launcher', 'gear'],
];

export function SettingsDialog(p: SettingsDialogProps) {
  const { t, lang } = useLang();
  const api = useApi();
  const id = useId();
  const [tab, setTab] = useState<Tab>('video');
  const [gs, setGs] = useState<GameSettings | null>(null);
  const [prefs, setPrefs] = useState<Prefs>(() => ({
    ...(p.prefs ?? DEFAULT_EDIT_PREFS),
    tweaks: [...(p.prefs?.tweaks ?? [])],
  }));
  const [loaded, setLoaded] = useState<Loaded>({ uiHd: 0, tema: 0, tweaks: [...(p.prefs?.tweaks ?? [])] });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<ErrorValue | null>(null);

  useEffect(() => {
    api.getGameSettings().then(
      (v) => {
        setGs(v);
        setLoaded((l) => ({ ...l, uiHd: v.uiHd ?? 0, tema: v.tema ?? 0 }));
      },
      (e) => setError(toError(e)),
    );
  }, []);

  const installed = !!gs?.exists;
  const setG = (patch: Partial<GameSettings>) => setGs((g) => (g ? { ...g, ...patch } : g));
  const setP = (patch: Partial<Prefs>) => setPrefs((x) => ({ ...x, ...patch }));

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await saveSettings(
        { api, holdPrefs: p.onHoldPrefs, close: p.onClose, changed: p.onChanged },
        installed,
        gs,
        prefs,
        loaded,
      );
    } catch (e) {
      setError(toError(e));
    }
    setSaving(false);
  };

  const errors = t.errors as Record<string, string>;
  const scr = globalThis.screen ?? { width: 1920, height: 1080 };
  const auto = t.settings.languageAuto;
  const notInstalled = !installed && (
    <div class="callout warn">
      <Icon name="info" size={16} />
      <span>{t.settings.notInstalled}</span>
    </div>
  );
  const currentName = LANGUAGES.find((l) => l.code === p.lang)?.name ?? p.lang;

  return (
    <Modal
      title={t.settings.title}
      icon="gear"
      wide
      onClose={p.onClose}
      tabs={
        <Tabs
          items={TABS.map(([key, icon]) => ({ key, icon, label: t.settings.tabs[key] }))}
          current={tab}
          onPick={setTab}
        />
      }
      footer={
        <>
          {error && (
            <span class="foot-error" role="alert">
              <Icon name="alert" size={14} />
              {errors[error.code] ?? error.detail}
            </span>
          )}
          <button type="button" class="btn" onClick={p.onClose}>
            {t.settings.cancel}
          </button>
          <button type="button" class="btn gold" disabled={saving || p.busy} onClick={() => void save()}>
            <Icon name="check" size={16} />
            {t.settings.save}
          </button>
        </>
      }
    >
      <div class="tab-body settings-body" role="tabpanel" data-tab={tab}>
        {tab === 'video' && (
          <>
            {notInstalled}
            {gs && (
              <fieldset class="plain" disabled={!installed}>
                <ChoiceRow
                  label={t.settings.display}
                  value={gs.fullScreen ? 1 : 0}
                  options={[
                    [0, t.settings.windowed],
                    [1, t.settings.fullscreen],
                  ]}
                  disabled={!installed}
                  onPick={(v) => setG({ fullScreen: v === 1 })}
                />
                <SettingRow label={t.settings.resolution} forId={`${id}-res`} hint={t.settings.resolutionHint}>
                  <select
                    id={`${id}-res`}
                    value={String(gs.resolution)}
                    disabled={!installed || gs.fullScreen}
                    onChange={(e) => setG({ resolution: Number(e.currentTarget.value) })}
                  >
                    {sizeLabels(scr.width, scr.height).map((text, i) => (
                      <option value={String(i)}>{text}</option>
                    ))}
                  </select>
                </SettingRow>
                <ChoiceRow
                  label={t.settings.fps}
                  hint={t.settings.fpsHint}
                  value={gs.fps}
                  options={FPS_LIMITS.map((v) => [v, v === 0 ? auto : String(v)] as [number, string])}
                  disabled={!installed}
                  onPick={(v) => setG({ fps: v })}
                />
                <ChoiceRow
                  label={t.settings.uiScale}
                  hint={t.settings.uiScaleHint}
                  value={gs.uiScale}
                  options={UI_SCALES.map((v) => [v, v === 0 ? auto : `${v}%`] as [number, string])}
                  disabled={!installed}
                  onPick={(v) => setG({ uiScale: v })}
                />
                <ChoiceRow
                  label={t.settings.uiHd}
                  hint={t.settings.uiHdHint}
                  value={gs.uiHd === 2 ? 2 : 0}
                  options={[
                    [0, t.settings.uiHdOn],
                    [2, t.settings.uiHdOff],
                  ]}
                  disabled={!installed}
                  onPick={(v) => setG({ uiHd: v })}
                />
                <ChoiceRow
                  label={t.settings.theme}
                  hint={t.settings.themeHint}
                  value={gs.tema === 1 || gs.tema === 2 ? gs.tema : 0}
                  options={[
                    [0, t.settings.themeDark],
                    [1, t.settings.themeClassic],
                    [2, t.settings.themeCorvanth1],
                  ]}
                  disabled={!installed}
                  onPick={(v) => setG({ tema: v })}
                />
                <ChoiceRow
                  label={t.settings.texture}
                  value={gs.texture}
                  options={[
                    [0, t.settings.textureHigh],
                    [1, t.settings.textureNormal],
                    [2, t.settings.textureLow],
                  ]}
                  disabled={!installed}
                  onPick={(v) => setG({ texture: v })}
                />
                <label class="check">
                  <input
                    type="checkbox"
                    checked={gs.showFps}
                    onChange={(e) => setG({ showFps: e.currentTarget.checked })}
                  />
                  {t.settings.showFps}
                </label>
                <p class="hint">{t.settings.gameOpen}</p>
              </fieldset>
            )}
          </>
        )}
        {tab === 'audio' && (
          <>
            {notInstalled}
            {gs && (
              <fieldset class="plain" disabled={!installed}>
                {(['music', 'effects'] as const).map((k) => (
                  <SettingRow label={t.settings[k]} forId={`${id}-${k}`} slider>
                    <input
                      id={`${id}-${k}`}
                      type="range"
                      min={0}
                      max={100}
                      step={1}
                      value={gs[k]}
                      onInput={(e) => setG({ [k]: Number(e.currentTarget.value) } as Partial<GameSettings>)}
                    />
                    <span class="value">{gs[k] === 0 ? t.settings.mute : `${gs[k]}%`}</span>
                  </SettingRow>
                ))}
                <p class="hint">{t.settings.gameOpen}</p>
              </fieldset>
            )}
          </>
        )}
        {tab === 'tweaks' && (
          <>
            <p class="hint">{t.settings.tweaksIntro}</p>
            {p.tweaks.length === 0 ? (
              <div class="callout warn">
                <Icon name="info" size={16} />
                <span>{t.settings.tweaksOffline}</span>
              </div>
            ) : (
              <ul class="tweaks">
                {p.tweaks.map((tw) => (
                  <li>
                    <label class="check">
                      <input
                        type="checkbox"
                        checked={prefs.tweaks.includes(tw.id)}
                        onChange={(e) => setP({ tweaks: toggleTweak(prefs.tweaks, tw.id, e.currentTarget.checked) })}
                      />
                      <b>{localized(tw.nome, lang)}</b>
                      <span class="tag-light">{fill(t.settings.tweaksSize, { size: formatSize(tw.bytes, lang) })}</span>
                    </label>
                    <small class="block">{localized(tw.desc, lang)}</small>
                  </li>
                ))}
              </ul>
            )}
            <p class="hint">{t.settings.tweaksApply}</p>
          </>
        )}
        {tab === 'launcher' && (
          <>
            <SettingRow label={t.settings.language} forId={`${id}-lang`} hint={t.settings.languageHint}>
              <select
                id={`${id}-lang`}
                value={prefs.locale ?? ''}
                onChange={(e) => setP({ locale: e.currentTarget.value || null })}
              >
                <option value="">{`${auto} (${currentName})`}</option>
                {LANGUAGES.map((l) => (
                  <option value={l.code}>{l.name}</option>
                ))}
              </select>
            </SettingRow>
            <ChoiceRow
              label={t.settings.afterLaunch}
              value={prefs.afterLaunch}
              options={[
                ['minimize', t.settings.afterMinimize],
                ['close', t.settings.afterClose],
                ['keep', t.settings.afterKeep],
              ]}
              onPick={(v) => setP({ afterLaunch: v })}
            />
            <label class="check">
              <input
                type="checkbox"
                checked={prefs.crashAuto !== false}
                onChange={(e) => setP({ crashAuto: e.currentTarget.checked })}
              />
              {t.settings.crashAuto}
            </label>
            <p class="hint">{t.settings.crashAutoHint}</p>
            <span class="label">{t.settings.folder}</span>
            <div class="folder-row">
              <div class="path-box">
                <Icon name="folder" size={16} />
                {p.info?.root ?? '…'}
              </div>
              <button type="button" class="btn" onClick={() => void api.openFolder().catch(() => {})}>
                {t.settings.openFolder}
              </button>
            </div>
            {!p.local && (
              <>
                <span class="label">{t.settings.repair}</span>
                <p class="hint">{t.settings.repairHint}</p>
                <button type="button" class="btn" disabled={p.busy} onClick={p.onRepair}>
                  <Icon name="wrench" size={14} />
                  {t.settings.repairButton}
                </button>
              </>
            )}
            {p.info && <p class="hint">{fill(t.footer.launcher, { v: p.info.version })}</p>}
          </>
        )}
      </div>
    </Modal>
  );
}

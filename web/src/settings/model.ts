// The settings dialog's rules: which texts a tweak shows, when a selection changed, and the
// order in which saving writes and whether a check must follow.
import type { Api } from '../bridge/api';
import type { GameSettings, Prefs } from '../bridge/types';
import { GAME_SIZES } from '../root/window';

export const FPS_LIMITS = [0, 30, 60, 120, 144, 165, 240];
export const UI_SCALES = [0, 100, 125, 150, 175, 200, 250];

export const DEFAULT_EDIT_PREFS: Prefs = {
  locale: null,
  afterLaunch: 'minimize',
  videoInit: false,
  tweaks: [],
  crashAuto: true,
};

/** A tweak's text in the page's language, falling back to English, then Portuguese, then any. */
export function localized(map: Record<string, string> | null | undefined, lang: string): string {
  if (!map) return '';
  const key = lang.toLowerCase().startsWith('pt') ? 'pt' : lang.slice(0, 2).toLowerCase();
  const first = Object.values(map)[0];
  return map[key] ?? map.en ?? map.pt ?? first ?? '';
}

export function sameSelection(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((id) => b.includes(id));
}

export function toggleTweak(list: string[], id: string, on: boolean): string[] {
  const rest = list.filter((x) => x !== id);
  return on ? [...rest, id] : rest;
}

/** Size labels of the window-size box, marked when the size does not fit the screen. */
export function sizeLabels(screenW: number, screenH: number): string[] {
  return GAME_SIZES.map(([w, h]) => `${w} × ${h}${w > screenW || h > screenH ? '  ⚠' : ''}`);
}

export interface Loaded {
  uiHd: number;
  tema: number;
  tweaks: string[];
}

/** HD interface, theme and tweaks decide which files the game folder holds. */
export function needsCheck(installed: boolean, gs: GameSettings | null, prefs: Prefs, loaded: Loaded): boolean {
  if (!installed || !gs) return false;
  return (
    (gs.uiHd ?? 0) !== loaded.uiHd ||
    (gs.tema ?? 0) !== loaded.tema ||
    !sameSelection(prefs.tweaks ?? [], loaded.tweaks)
  );
}

export interface SaveSteps {
  api: Pick<Api, 'setGameSettings' | 'setPrefs'>;
  holdPrefs: (p: Prefs) => void;
  close: () => void;
  changed: () => void;
}

/**
 * Game settings first (only for an installed game), then the preferences; then the dialog
 * closes and, when files depend on what changed, a check follows. A failure stops there and
 * is thrown to the caller; what was written before it stays written.
 */
export async function saveSettings(
  steps: SaveSteps,
  installed: boolean,
  gs: GameSettings | null,
  prefs: Prefs,
  loaded: Loaded,
): Promise<void> {
  if (installed && gs) await steps.api.setGameSettings(gs);
  await steps.api.setPrefs(prefs);
  steps.holdPrefs(prefs);
  steps.close();
  if (needsCheck(installed, gs, prefs, loaded)) steps.changed();
}

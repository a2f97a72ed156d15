import { describe, expect, it, vi } from 'vitest';
import { gameSettings as gs, prefs } from '../testing/fixtures';
import { localized, needsCheck, sameSelection, saveSettings, sizeLabels, toggleTweak } from './model';

const loaded = { uiHd: 0, tema: 1, tweaks: ['a', 'b'] };

describe('tweak texts and selections', () => {
  it.each([
    ['pt-BR', { pt: 'P', en: 'E' }, 'P'],
    ['es', { pt: 'P', en: 'E', es: 'S' }, 'S'],
    ['es', { pt: 'P', en: 'E' }, 'E'],
    ['es', { pt: 'P' }, 'P'],
    ['en', { fr: 'F' }, 'F'],
    ['en', {}, ''],
  ])('%s of %j', (lang, map, text) => {
    expect(localized(map as Record<string, string>, lang)).toBe(text);
  });

  it('ticking moves an id to the end; the same ids in another order are the same selection', () => {
    expect(toggleTweak(['a', 'b'], 'a', true)).toEqual(['b', 'a']);
    expect(toggleTweak(['a', 'b'], 'a', false)).toEqual(['b']);
    expect(sameSelection(['b', 'a'], ['a', 'b'])).toBe(true);
    expect(sameSelection(['a'], ['a', 'b'])).toBe(false);
  });

  it('marks the sizes a 1366 × 768 screen cannot hold', () => {
    expect(sizeLabels(1366, 768).filter((l) => l.endsWith('⚠'))).toEqual(['1600 × 900  ⚠', '1920 × 1080  ⚠']);
  });
});

describe('saving', () => {
  function steps(fail?: 'game' | 'prefs') {
    const order: string[] = [];
    const s = {
      api: {
        setGameSettings: vi.fn(async () => {
          order.push('game');
          if (fail === 'game') throw { code: 'busy', detail: '' };
          return null;
        }),
        setPrefs: vi.fn(async () => {
          order.push('prefs');
          if (fail === 'prefs') throw { code: 'io', detail: 'x' };
          return null;
        }),
      },
      holdPrefs: vi.fn(() => void order.push('hold')),
      close: vi.fn(() => void order.push('close')),
      changed: vi.fn(() => void order.push('check')),
    };
    return { s, order };
  }

  it.each([
    ['only the language', gs(), prefs({ locale: 'en', tweaks: ['b', 'a'] }), false],
    ['the theme', gs({ tema: 0 }), prefs({ tweaks: ['a', 'b'] }), true],
    ['the HD interface', gs({ uiHd: 2 }), prefs({ tweaks: ['a', 'b'] }), true],
    ['a tweak', gs(), prefs({ tweaks: ['a'] }), true],
  ])(
    'installed game, %s changed: game settings, preferences, close, then a check when files depend on it',
    async (_, g, p, check) => {
      const { s, order } = steps();
      await saveSettings(s, true, g, p, loaded);
      expect(order).toEqual(['game', 'prefs', 'hold', 'close', ...(check ? ['check'] : [])]);
      expect(s.api.setGameSettings).toHaveBeenCalledWith(g);
    },
  );

  it('without an installed game only the preferences are written and no check follows', async () => {
    const { s, order } = steps();
    await saveSettings(s, false, gs({ exists: false, tema: 0 }), prefs({ tweaks: [] }), loaded);
    expect(order).toEqual(['prefs', 'hold', 'close']);
  });

  it('a failure stops before closing; what was written stays', async () => {
    const { s, order } = steps('prefs');
    await expect(saveSettings(s, true, gs(), prefs(), loaded)).rejects.toMatchObject({ code: 'io' });
    expect(order).toEqual(['game', 'prefs']);
    const g = steps('game');
    await expect(saveSettings(g.s, true, gs(), prefs(), loaded)).rejects.toMatchObject({ code: 'busy' });
    expect(g.order).toEqual(['game']);
  });

  it('needs no check when the settings never arrived', () => {
    expect(needsCheck(true, null, prefs(), loaded)).toBe(false);
  });
});

import { fill, type Dict } from '../i18n/dict';

const UNITS = ['B', 'KB', 'MB', 'GB'];

// One grouping rule for every number on the page, sizes and counts alike: grouped from the thousands up.
// Spanish would by its own rule leave four-digit numbers ungrouped ("1284") beside grouped sizes ("1.023 B").
const GROUP_ALWAYS = { useGrouping: 'always' } as unknown as Intl.NumberFormatOptions;

export function formatSize(bytes: number, lang: string): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const decimals = unit === 3 ? 2 : unit === 2 && value < 100 ? 1 : 0;
  const text = new Intl.NumberFormat(lang, {
    ...GROUP_ALWAYS,
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(value);
  return `${text} ${UNITS[unit]}`;
}

export function formatDuration(seconds: number, t: Dict): string {
  if (seconds < 60) return fill(t.units.s, { n: Math.max(1, Math.round(seconds)) });
  if (seconds < 3600) return fill(t.units.m, { n: Math.round(seconds / 60) });
  const h = Math.floor(seconds / 3600);
  return fill(t.units.h, { h, m: Math.round((seconds - h * 3600) / 60) });
}

/** Whole numbers grouped the way the page's language writes them. */
export function formatCount(n: number, lang: string): string {
  return new Intl.NumberFormat(lang, { ...GROUP_ALWAYS, maximumFractionDigits: 0 }).format(Math.floor(n));
}

import type { ErrorValue } from '../bridge/types';
import { ptBR } from './pt-BR';
import { en } from './en';
import { es } from './es';

export type Dict = typeof ptBR;
export type Lang = 'pt-BR' | 'en' | 'es';

/** In the order of the title bar's language menu. */
export const LANGUAGES: { code: Lang; name: string; short: string }[] = [
  { code: 'pt-BR', name: 'Português (Brasil)', short: 'BR' },
  { code: 'en', name: 'English', short: 'EN' },
  { code: 'es', name: 'Español', short: 'ES' },
];

const DICTS: Record<Lang, Dict> = { 'pt-BR': ptBR, en, es };

export const LOCALE_KEY = 'vl-locale-auto';

export function isLang(code: unknown): code is Lang {
  return code === 'pt-BR' || code === 'en' || code === 'es';
}

export function dictFor(code: string | null | undefined): Dict {
  return isLang(code) ? DICTS[code] : ptBR;
}

/** Replaces each {word} that has a value; unknown placeholders are left as written. */
export function fill(template: string, values: Record<string, unknown> = {}): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(values, word) ? String(values[word]) : whole,
  );
}

const PT_COUNTRIES = ['BR', 'PT', 'AO', 'MZ', 'CV'];
const ES_COUNTRIES = [
  'AR',
  'BO',
  'CL',
  'CO',
  'CR',
  'CU',
  'DO',
  'EC',
  'GT',
  'HN',
  'MX',
  'NI',
  'PA',
  'PE',
  'PR',
  'PY',
  'SV',
  'UY',
  'VE',
  'ES',
  'GQ',
];

export function countryLanguage(country: string | null | undefined): Lang | null {
  if (!country) return null;
  if (PT_COUNTRIES.includes(country)) return 'pt-BR';
  if (ES_COUNTRIES.includes(country)) return 'es';
  return 'en';
}

/** The tag of a browser whose system sets no language: the C locale ("C", "C.UTF-8", "POSIX"), which
 *  WebKit passes on as it is, or "und" (undetermined), which the launcher's window gives in its place. */
function noLanguage(tag: string): boolean {
  return /^(c|posix)([.@].*)?$/i.test(tag) || /^und$/i.test(tag);
}

export function browserLanguage(tag: string | null | undefined = globalThis.navigator?.language): Lang {
  const given = (tag ?? '').trim();
  const t = (given === '' || noLanguage(given) ? 'pt-BR' : given).toLowerCase();
  if (t.startsWith('pt')) return 'pt-BR';
  if (t.startsWith('es')) return 'es';
  return 'en';
}

function readStoredLanguage(storage: Pick<Storage, 'getItem'> | undefined): string | null {
  try {
    return storage?.getItem(LOCALE_KEY) ?? null;
  } catch {
    return null;
  }
}

export function initialLanguage(
  storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage,
  tag: string | null | undefined = globalThis.navigator?.language,
): Lang {
  const stored = readStoredLanguage(storage);
  return isLang(stored) ? stored : browserLanguage(tag);
}

export function storeAutoLanguage(code: Lang, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage) {
  try {
    storage?.setItem(LOCALE_KEY, code);
  } catch {
    // Local storage may be unavailable; the choice is simply not remembered.
  }
}

/** Shared error wording: later sections win on a shared key, so "crash" reads the accounts' text. */
export function errorText(d: Dict, err: ErrorValue, names?: string): string {
  const table: Record<string, string> = { ...d.errors, ...d.account.errors, ...d.contas.errors };
  const text = table[err.code] ?? d.errors.unknown ?? err.code;
  return fill(text, { max: 10, nomes: names ?? err.detail });
}

import { describe, expect, it } from 'vitest';
import { ptBR } from './pt-BR';
import { en } from './en';
import { es } from './es';
import { browserLanguage, countryLanguage, errorText, fill, initialLanguage, LOCALE_KEY } from './dict';

type Entries = Map<string, string | string[]>;

function flatten(obj: Record<string, unknown>, prefix = '', out: Entries = new Map()): Entries {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string' || Array.isArray(v)) out.set(key, v as string | string[]);
    else flatten(v as Record<string, unknown>, key, out);
  }
  return out;
}

const placeholders = (v: string | string[]) =>
  [...new Set((Array.isArray(v) ? v.join('\n') : v).match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();

describe('dictionaries', () => {
  const pt = flatten(ptBR);
  const langs = { en: flatten(en), es: flatten(es) };

  it('pt-BR has the 337 entries, eight of them lists', () => {
    expect(pt.size).toBe(337);
    const lists = [...pt].filter(([, v]) => Array.isArray(v)).map(([k, v]) => [k, (v as string[]).length]);
    expect(Object.fromEntries(lists)).toEqual({
      'contas.lightChips': 4,
      'contas.canList': 3,
      'contas.onePcList': 3,
      'contas.layouts.grade': 2,
      'contas.layouts.principal': 2,
      'contas.layouts.cascata': 2,
      'soonNews.body': 5,
      'local.newsBody': 5,
    });
  });

  it.each(Object.entries(langs))('%s has the same keys, placeholders and list lengths, and no empty text', (_, d) => {
    expect([...d.keys()].sort()).toEqual([...pt.keys()].sort());
    for (const [key, value] of pt) {
      const other = d.get(key)!;
      expect(placeholders(other), key).toEqual(placeholders(value));
      expect(Array.isArray(other), key).toBe(Array.isArray(value));
      if (Array.isArray(value)) expect((other as string[]).length, key).toBe(value.length);
      for (const text of Array.isArray(other) ? other : [other]) expect(text.trim(), key).not.toBe('');
    }
  });
});

// The launcher runs on Linux: where a text states a fact of the player's system, it states the one true here.
describe('texts about the system', () => {
  const all = { 'pt-BR': flatten(ptBR), en: flatten(en), es: flatten(es) };
  it.each(Object.entries(all))("%s never names Windows as the player's system", (lang, d) => {
    for (const [key, value] of d)
      for (const text of Array.isArray(value) ? value : [value]) {
        // "Windows" alone is the English name of the accounts dialog's game-windows tab.
        if (lang === 'en' && text === 'Windows') continue;
        expect(text, key).not.toMatch(/Windows/);
        // Nor its tools, folders and program names.
        expect(text, key).not.toMatch(
          /Ctrl\+Shift\+Esc|Gerenciador de Tarefas|Task Manager|Administrador de tareas|Arquivos de Programas|Program Files|Archivos de programa|[A-Z]:\\|Velmora\.exe/i,
        );
      }
  });

  it.each([
    [
      'contas.savedHint',
      { 'pt-BR': /chaveiro.*arquivo de chave/, en: /keyring.*key file/, es: /llavero.*archivo de clave/ },
    ],
    [
      'contas.openHint',
      { 'pt-BR': /barra de tarefas ou no painel/, en: /taskbar or panel/, es: /barra de tareas o en el panel/ },
    ],
    [
      'lag.privacy',
      {
        'pt-BR': /nome e a versão do sistema/,
        en: /name and version of your system/,
        es: /nombre y la versión del sistema/,
      },
    ],
    [
      'errors.in-use',
      { 'pt-BR': /no monitor do sistema/, en: /in your system monitor/, es: /en el monitor del sistema/ },
    ],
    [
      'errors.disk',
      {
        'pt-BR': /dentro da sua pasta pessoal \(fora de \/opt e \/usr\)/,
        en: /inside your home folder \(outside \/opt and \/usr\)/,
        es: /dentro de tu carpeta personal \(fuera de \/opt y \/usr\)/,
      },
    ],
    [
      'install.notEmpty',
      {
        'pt-BR': /~\/Jogos\/Velmora.*"velmora-launcher"/,
        en: /~\/Games\/Velmora.*"velmora-launcher"/,
        es: /~\/Juegos\/Velmora.*"velmora-launcher"/,
      },
    ],
  ])('%s says what holds on Linux', (key, want) => {
    for (const [lang, re] of Object.entries(want)) expect(all[lang as keyof typeof all].get(key), lang).toMatch(re);
  });
});

describe('fill', () => {
  it.each([
    ['{n} de {max}', { n: 3 }, '3 de {max}'],
    ['{a}{a} {b_1}', { a: 'x', b_1: 0 }, 'xx 0'],
    ['{ n } {n-1} {}', { n: 1 }, '{ n } {n-1} {}'],
    ['{size}', { size: '$&' }, '$&'],
  ])('%s', (template, values, expected) => {
    expect(fill(template, values)).toBe(expected);
  });
});

describe('language choice', () => {
  it.each([
    ['GQ', 'es'],
    ['MX', 'es'],
    ['BR', 'pt-BR'],
    ['AO', 'pt-BR'],
    ['US', 'en'],
    ['br', 'en'],
    ['', null],
    [null, null],
    [undefined, null],
  ])('country %s gives %s', (country, lang) => {
    expect(countryLanguage(country)).toBe(lang);
  });

  it.each([
    ['pt-PT', 'pt-BR'],
    ['es-MX', 'es'],
    ['fr-FR', 'en'],
    ['', 'pt-BR'],
    [undefined, 'pt-BR'],
    ['ES', 'es'],
    // A system without a language (LANG unset, C or POSIX) is a browser without one.
    ['C', 'pt-BR'],
    ['c', 'pt-BR'],
    ['C.UTF-8', 'pt-BR'],
    ['POSIX', 'pt-BR'],
    // The launcher's window reports such a system as undetermined.
    ['und', 'pt-BR'],
    ['ca-ES', 'en'],
    ['cs', 'en'],
  ])('browser tag %s gives %s', (tag, lang) => {
    expect(browserLanguage(tag)).toBe(lang);
  });

  const storage = (value: string | null) => ({ getItem: (k: string) => (k === LOCALE_KEY ? value : null) });

  it('a stored automatic choice wins over the browser; an unsupported one is ignored', () => {
    expect(initialLanguage(storage('en'), 'pt-BR')).toBe('en');
    expect(initialLanguage(storage('EN'), 'pt-BR')).toBe('pt-BR');
    expect(initialLanguage(storage('fr'), 'es-AR')).toBe('es');
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    expect(initialLanguage(broken, 'es')).toBe('es');
  });
});

describe('errorText', () => {
  it.each([
    ['busy', undefined, 'Espere a atualização terminar.'],
    ['something-new', undefined, 'Algo deu errado.'],
    ['crash', undefined, 'o jogo fechou inesperadamente.'],
    ['3', undefined, 'Senha incorreta.'],
    ['contas-cheias', undefined, 'Já há 10 contas salvas. Remova uma para adicionar outra.'],
    ['sem-senha', undefined, 'Digite a senha de novo em Gerenciar contas: Farm, Arena.'],
    ['sem-senha', 'Barraca', 'Digite a senha de novo em Gerenciar contas: Barraca.'],
  ])('%s', (code, names, expected) => {
    expect(errorText(ptBR, { code, detail: 'Farm, Arena' }, names)).toBe(expected);
  });

  it('words the same code in the other languages', () => {
    expect(errorText(en, { code: 'limite', detail: '' })).toMatch(/^There are already 6 accounts open/);
    expect(errorText(es, { code: 'nope', detail: '' })).toBe('Algo salió mal.');
  });
});

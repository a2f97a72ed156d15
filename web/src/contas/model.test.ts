import { describe, expect, it } from 'vitest';
import {
  abertasRows,
  blankEdit,
  boldParts,
  canSave,
  cardRows,
  counter,
  editAfterRemoval,
  openSelection,
  rowClick,
  rulesTexts,
  savePayload,
  shownMonitor,
  shownPrefs,
  startEdit,
} from './model';
import { ptBR } from '../i18n/pt-BR';
import { conta, painel } from '../testing/fixtures';

describe('account rows on the card', () => {
  const contas = [
    conta('jogo'),
    conta('fila'),
    conta('senha', { senhaErrada: true }),
    conta('fechada', { marcada: true }),
    conta('caiu', { senhaErrada: true }),
  ];
  const rows = cardRows(
    contas,
    painel([
      ['jogo', 'jogo'],
      ['fila', 'fila'],
      ['caiu', 'caiu'],
    ]),
  );
  it.each([
    // id, state, ticked, box disabled, click
    ['jogo', 'jogo', true, true, 'show'],
    ['fila', 'fila', true, true, 'none'],
    ['senha', 'senha', false, false, 'fix'],
    ['fechada', 'fechada', true, false, 'tick'],
    // a game entry wins over the wrong-password mark
    ['caiu', 'caiu', false, false, 'tick'],
  ])('%s', (id, estado, ticked, disabled, click) => {
    const row = rows.find((r) => r.conta.id === id)!;
    expect([row.estado, row.ticked, row.open]).toEqual([estado, ticked, disabled]);
    expect(rowClick(row).kind).toBe(click);
  });

  it('a click on a closed row flips its tick', () => {
    expect(rowClick(rows.find((r) => r.conta.id === 'fechada')!)).toEqual({ kind: 'tick', ticked: false });
  });

  it('counter: 0/6 without a panel; lights no more pips than the limit', () => {
    expect(counter(null)).toEqual({ open: 0, limit: 6, lit: 0 });
    expect(counter(painel([], { abertos: 7, limite: 6 }))).toEqual({ open: 7, limit: 6, lit: 6 });
  });

  it('open selection: ticked and not running, in list order', () => {
    const list = [
      conta('a', { marcada: true }),
      conta('b', { marcada: true }),
      conta('c'),
      conta('d', { marcada: true }),
    ];
    expect(
      openSelection(
        list,
        painel([
          ['b', 'abrindo'],
          ['d', 'caiu'],
        ]),
      ),
    ).toEqual(['a', 'd']);
  });
});

describe('account editor', () => {
  it('a blank account is the principal only when none is saved', () => {
    expect(blankEdit([])).toMatchObject({ id: null, perfil: 'normal', reabrir: false, principal: true });
    expect(blankEdit([conta('a')])).toMatchObject({ id: null, perfil: 'leve', reabrir: true, principal: false });
  });

  it('starts on the asked account, else the principal, else the first; "nova" and an empty list give a blank one', () => {
    const list = [conta('a'), conta('b', { principal: true }), conta('c')];
    expect(startEdit(list, 'c').id).toBe('c');
    expect(startEdit(list, 'gone').id).toBe('b');
    expect(startEdit(list, null).id).toBe('b');
    expect(startEdit([conta('a'), conta('b')], null).id).toBe('a');
    expect(startEdit(list, 'nova')).toMatchObject({ id: null, perfil: 'leve' });
    expect(startEdit([], 'a')).toMatchObject({ id: null, principal: true });
    expect(startEdit(list, 'a').senha).toBe('');
  });

  it('sends the password only for a new account or an opened password field', () => {
    const saved = { ...startEdit([conta('a')], 'a'), apelido: 'X', senha: 'typed' };
    expect(savePayload(saved, false).senha).toBeNull();
    expect(savePayload(saved, true).senha).toBe('typed');
    expect(savePayload({ ...blankEdit([]), conta: 'n', senha: 'p' }, false).senha).toBe('p');
  });

  it.each([
    ['saved account, only the nickname changed', { id: 'a', conta: 'l-a', senha: '' }, false, false, true],
    ['password field open and empty', { id: 'a', conta: 'other', senha: '' }, true, false, false],
    ['new account without a password', { id: null, conta: 'n', senha: '' }, false, false, false],
    ['login of blanks only', { id: null, conta: '   ', senha: 'p' }, false, false, false],
    ['busy', { id: 'a', conta: 'l-a', senha: '' }, false, true, false],
  ])('save button: %s', (_, patch, pwOpen, busy, ok) => {
    expect(canSave({ ...blankEdit([]), ...patch }, pwOpen, busy)).toBe(ok);
  });

  it('after removing: the principal left, else the first, else a blank account from the list before', () => {
    const list = [conta('a'), conta('b', { principal: true }), conta('c')];
    expect(editAfterRemoval(list, 'a').id).toBe('b');
    expect(editAfterRemoval(list, 'b').id).toBe('a');
    expect(editAfterRemoval([conta('a')], 'a')).toMatchObject({
      id: null,
      perfil: 'leve',
      reabrir: true,
      principal: false,
    });
  });
});

describe('open games and windows', () => {
  it('a game launched without a saved account shows as one extra row', () => {
    const rows = abertasRows(
      [conta('a')],
      painel([
        ['a', 'jogo'],
        ['typed', 'jogo'],
        ['typed2', 'selecao'],
      ]),
    );
    expect(rows.map((r) => r.id)).toEqual(['a', 'typed']);
    expect(rows[1]).toMatchObject({ apelido: 'TYPED', principal: false, temSenha: true, perfil: 'normal' });
  });

  it('preferences shown before any are read, and the monitor clamped to those present', () => {
    expect(shownPrefs(null)).toMatchObject({
      layout: 'grade',
      monitor: 0,
      organizarAuto: true,
      atalho: true,
      fpsFundo: true,
    });
    expect(
      shownPrefs({ locale: null, afterLaunch: 'keep', videoInit: true, tweaks: [], crashAuto: true, fpsFundo: false })
        .fpsFundo,
    ).toBe(false);
    expect([shownMonitor(3, 2), shownMonitor(1, 0), shownMonitor(0, 1)]).toEqual([1, 0, 0]);
  });

  it('rules: the feed wins where it says something; an empty list falls back', () => {
    const r = rulesTexts({ intro: 'Mine', pode: [], umPorPc: ['x'] }, ptBR.contas);
    expect(r).toEqual({ intro: 'Mine', pode: ptBR.contas.canList, umPorPc: ['x'] });
    expect(rulesTexts(null, ptBR.contas).intro).toBe(ptBR.contas.rulesIntro);
  });

  it.each([
    [
      '**Eventos:** 1 por PC',
      [
        { text: 'Eventos:', bold: true },
        { text: ' 1 por PC', bold: false },
      ],
    ],
    [
      'a **b** c **d',
      [
        { text: 'a ', bold: false },
        { text: 'b', bold: true },
        { text: ' c **d', bold: false },
      ],
    ],
    ['plain', [{ text: 'plain', bold: false }]],
  ])('bold marks in %j', (text, parts) => {
    expect(boldParts(text)).toEqual(parts);
  });
});

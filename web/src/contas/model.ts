// Decisions of the account cards and the accounts dialog, kept apart from the screens.
import type { ContaEdit, ContaView, JogoPainel, Painel, Prefs } from '../bridge/types';
import { accountState, isOpenState } from '../root/derive';

export const MAX_SAVED = 10;
const SHOWABLE = ['selecao', 'jogo', 'abrindo'];

export function isShowable(estado: string): boolean {
  return SHOWABLE.includes(estado);
}

export function gameOf(id: string, painel: Painel | null): JogoPainel | null {
  return painel?.jogos.find((j) => j.contaId === id) ?? null;
}

export interface Counter {
  open: number;
  limit: number;
  lit: number;
}

/** Open clients against the machine's limit; the pips never light more than the limit. */
export function counter(painel: Painel | null): Counter {
  const limit = painel?.limite ?? 6;
  const open = painel?.abertos ?? 0;
  return { open, limit, lit: Math.max(0, Math.min(open, limit)) };
}

export interface CardRow {
  conta: ContaView;
  estado: string;
  jogo: JogoPainel | null;
  open: boolean;
  showable: boolean;
  ticked: boolean;
}

export function cardRows(contas: ContaView[], painel: Painel | null): CardRow[] {
  return contas.map((conta) => {
    const estado = accountState(conta, painel);
    const open = isOpenState(estado);
    return {
      conta,
      estado,
      jogo: gameOf(conta.id, painel),
      open,
      showable: isShowable(estado),
      ticked: open || conta.marcada,
    };
  });
}

export type RowAction = { kind: 'show' } | { kind: 'fix' } | { kind: 'tick'; ticked: boolean } | { kind: 'none' };

/** What a click on an account row (outside its check box and buttons) does. */
export function rowClick(row: CardRow): RowAction {
  if (row.showable) return { kind: 'show' };
  if (row.estado === 'senha') return { kind: 'fix' };
  if (!row.open) return { kind: 'tick', ticked: !row.conta.marcada };
  return { kind: 'none' };
}

/** Ticked accounts that are not running, in list order: what "open ticked" starts. */
export function openSelection(contas: ContaView[], painel: Painel | null): string[] {
  return contas.filter((c) => c.marcada && !isOpenState(accountState(c, painel))).map((c) => c.id);
}

export function blankEdit(list: ContaView[]): ContaEdit {
  const first = list.length === 0;
  return {
    id: null,
    apelido: '',
    conta: '',
    senha: '',
    perfil: first ? 'normal' : 'leve',
    reabrir: !first,
    principal: first,
  };
}

export function editOf(c: ContaView): ContaEdit {
  return {
    id: c.id,
    apelido: c.apelido,
    conta: c.conta,
    senha: '',
    perfil: c.perfil,
    reabrir: c.reabrir,
    principal: c.principal,
  };
}

/** The account with this id, else the principal one, else the first. */
export function pickAccount(list: ContaView[], id: string | null): ContaView | null {
  return (id != null ? list.find((c) => c.id === id) : undefined) ?? list.find((c) => c.principal) ?? list[0] ?? null;
}

/** The edit the accounts tab starts with for a starting account id, "nova", or none. */
export function startEdit(list: ContaView[], start: string | null): ContaEdit {
  if (start === 'nova' || list.length === 0) return blankEdit(list);
  return editOf(pickAccount(list, start)!);
}

/** What is sent to save: the password only for a new account or an opened password field. */
export function savePayload(edit: ContaEdit, passwordOpen: boolean): ContaEdit {
  const withPassword = edit.id == null || passwordOpen;
  return { ...edit, senha: withPassword ? (edit.senha ?? '') : null };
}

export function canSave(edit: ContaEdit, passwordOpen: boolean, busy: boolean): boolean {
  if (busy || edit.conta.trim() === '') return false;
  if ((edit.id == null || passwordOpen) && !edit.senha) return false;
  return true;
}

/** After a removal: the principal of what is left, else its first, else a blank account. */
export function editAfterRemoval(before: ContaView[], removedId: string): ContaEdit {
  const rest = before.filter((c) => c.id !== removedId);
  const next = rest.find((c) => c.principal) ?? rest[0];
  return next ? editOf(next) : blankEdit(before);
}

/** Rows of the open-games table: saved accounts, then the first game launched without one. */
export function abertasRows(contas: ContaView[], painel: Painel | null): ContaView[] {
  const rows = [...contas];
  const loose = painel?.jogos.find((j) => !contas.some((c) => c.id === j.contaId));
  if (loose) {
    rows.push({
      id: loose.contaId,
      apelido: loose.apelido,
      conta: loose.conta,
      principal: false,
      perfil: 'normal',
      reabrir: false,
      marcada: false,
      senhaErrada: false,
      temSenha: true,
    });
  }
  return rows;
}

/** Games that count as running for the use summary. */
export function runningCount(painel: Painel | null): number {
  return painel?.jogos.filter((j) => ['selecao', 'jogo', 'abrindo'].includes(j.estado)).length ?? 0;
}

export interface ShownPrefs {
  prefs: Prefs;
  layout: string;
  monitor: number;
  organizarAuto: boolean;
  atalho: boolean;
  fpsFundo: boolean;
}

export function shownPrefs(held: Prefs | null): ShownPrefs {
  const prefs = held ?? { locale: null, afterLaunch: 'minimize', videoInit: true, tweaks: [], crashAuto: true };
  return {
    prefs,
    layout: prefs.layout ?? 'grade',
    monitor: prefs.monitor ?? 0,
    organizarAuto: prefs.organizarAuto !== false,
    atalho: prefs.atalho !== false,
    fpsFundo: prefs.fpsFundo !== false,
  };
}

export function shownMonitor(pref: number, monitors: number): number {
  return Math.max(0, Math.min(pref, monitors - 1));
}

export interface Alts {
  intro?: unknown;
  pode?: unknown;
  umPorPc?: unknown;
}

function texts(v: unknown): string[] | null {
  return Array.isArray(v) && v.length > 0 ? v.map((x) => String(x)) : null;
}

export function rulesTexts(
  alts: Alts | null | undefined,
  t: { rulesIntro: string; canList: string[]; onePcList: string[] },
) {
  const a = alts && typeof alts === 'object' ? alts : {};
  return {
    intro: typeof a.intro === 'string' && a.intro !== '' ? a.intro : t.rulesIntro,
    pode: texts(a.pode) ?? t.canList,
    umPorPc: texts(a.umPorPc) ?? t.onePcList,
  };
}

/** Splits a text on pairs of double asterisks: odd parts are bold. */
export function boldParts(text: string): { text: string; bold: boolean }[] {
  const out: { text: string; bold: boolean }[] = [];
  let rest = text;
  for (;;) {
    const a = rest.indexOf('**');
    const b = a < 0 ? -1 : rest.indexOf('**', a + 2);
    if (b < 0) {
      if (rest) out.push({ text: rest, bold: false });
      return out;
    }
    if (a > 0) out.push({ text: rest.slice(0, a), bold: false });
    out.push({ text: rest.slice(a + 2, b), bold: true });
    rest = rest.slice(b + 2);
  }
}

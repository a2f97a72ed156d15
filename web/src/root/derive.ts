import type { ContaView, Links, Painel } from '../bridge/types';
import { fill, type Dict } from '../i18n/dict';

const OPEN_STATES = ['fila', 'abrindo', 'reabrindo', 'selecao', 'jogo'];

export function isOpenState(estado: string): boolean {
  return OPEN_STATES.includes(estado);
}

/** State word of a saved account: its game's state, else the wrong-password mark, else closed. */
export function accountState(conta: ContaView, painel: Painel | null): string {
  const jogo = painel?.jogos.find((j) => j.contaId === conta.id);
  if (jogo) return jogo.estado;
  return conta.senhaErrada ? 'senha' : 'fechada';
}

export interface PlayTarget {
  ids: string[];
  nome: string;
  count: number;
  show: boolean;
}

/** Who the play button acts on: the ticked closed accounts, else the principal one. */
export function playTarget(contas: ContaView[], painel: Painel | null, local: boolean): PlayTarget | null {
  if (local || contas.length === 0) return null;
  const closed = contas.filter((c) => !isOpenState(accountState(c, painel)));
  const ticked = closed.filter((c) => c.marcada);
  if (ticked.length > 0) {
    return { ids: ticked.map((c) => c.id), nome: ticked[0].apelido, count: ticked.length, show: false };
  }
  const main = contas.find((c) => c.principal) ?? contas[0];
  return { ids: [main.id], nome: main.apelido, count: 1, show: isOpenState(accountState(main, painel)) };
}

export function playSubLabel(target: PlayTarget | null, phase: string, installed: boolean, t: Dict): string | null {
  if (!target) return null;
  if (!(phase === 'ready' || (phase === 'offline' && installed))) return null;
  if (target.show) return fill(t.contas.playShow, { nome: target.nome });
  if (target.count > 1) return fill(t.contas.playOpenN, { n: target.count });
  return fill(t.contas.playOpen, { nome: target.nome });
}

/** Feed links that are non-empty texts replace the launcher's own. */
export function mergeLinks(launcher: Links | null, feed: Links | null): Links {
  if (!feed) return launcher ?? {};
  if (!launcher) return feed;
  const out: Record<string, string | null | undefined> = { ...launcher };
  for (const [k, v] of Object.entries(feed)) if (typeof v === 'string' && v !== '') out[k] = v;
  return out as Links;
}

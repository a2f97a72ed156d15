import { useEffect, useRef, useState } from 'preact/hooks';
import { useApi } from '../bridge/context';
import type { ContaView, Painel, Prefs } from '../bridge/types';
import { fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { EstadoChip } from '../ui/EstadoChip';
import { formatSize } from '../ui/format';
import { accountState, isOpenState } from '../root/derive';
import { abertasRows, gameOf, isShowable, runningCount } from './model';
import { tip } from '../ui/tooltip';

export interface AbertasTabProps {
  contas: ContaView[];
  painel: Painel | null;
  prefs: Prefs | null;
  onOpen: (ids: string[]) => void;
}

const quiet = (p: Promise<unknown>) => void p.catch(() => {});

export function AbertasTab({ contas, painel, prefs, onOpen }: AbertasTabProps) {
  const { t, lang } = useLang();
  const api = useApi();
  const [confirm, setConfirm] = useState(false);
  // The close-all button is disabled while its confirmation shows: the keyboard moves on to the answer.
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (confirm) cancelRef.current?.focus();
  }, [confirm]);
  const n = runningCount(painel);
  return (
    <div class="abertas-tab">
      <table class="games">
        <thead>
          <tr>
            <th>{t.contas.colAccount}</th>
            <th>{t.contas.colChar}</th>
            <th>{t.contas.colState}</th>
            <th class="num">{t.contas.colMemory}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {abertasRows(contas, painel).map((c) => {
            const estado = accountState(c, painel);
            const jogo = gameOf(c.id, painel);
            const detail = jogo?.personagem
              ? [jogo.nivel != null ? fill(t.contas.level, { n: jogo.nivel }) : '', jogo.mapa ?? '']
                  .filter(Boolean)
                  .join(' · ')
              : '';
            return (
              <tr key={c.id} class={estado === 'fechada' ? 'dim' : ''} data-estado={estado}>
                <td>
                  <div class="conta-line">
                    {c.principal && <Icon name="crown" size={12} class="crown-mark" />}
                    <span class="apelido">{c.apelido}</span>
                    {c.perfil === 'leve' && <span class="tag-light">{t.contas.light}</span>}
                  </div>
                  <small>{c.conta}</small>
                </td>
                <td>
                  {jogo?.personagem ? (
                    <>
                      <b>{jogo.personagem}</b>
                      {detail && <small class="block">{detail}</small>}
                    </>
                  ) : (
                    <small>{estado === 'selecao' ? t.contas.choosing : '—'}</small>
                  )}
                </td>
                <td>
                  <EstadoChip estado={estado} jogo={jogo} />
                  {estado === 'caiu' && (jogo?.tentativa ?? 0) > 0 && (
                    <small class="block">{fill(t.contas.tryOf, { n: jogo!.tentativa })}</small>
                  )}
                  {estado === 'desistiu' && <small class="block">{t.contas.gaveUp}</small>}
                </td>
                <td class="num">{jogo && jogo.memoria > 0 ? formatSize(jogo.memoria, lang) : '—'}</td>
                <td class="actions">
                  {isShowable(estado) ? (
                    <>
                      <button
                        type="button"
                        class="btn small"
                        {...tip(t.contas.showTitle)}
                        onClick={() => quiet(api.jogoMostrar(c.id))}
                      >
                        <Icon name="eye" size={13} />
                        {t.contas.show}
                      </button>
                      <button
                        type="button"
                        class="btn small icon"
                        {...tip(t.contas.closeGame)}
                        aria-label={t.contas.closeGame}
                        onClick={() => quiet(api.jogoFechar(c.id))}
                      >
                        <Icon name="x" size={13} />
                      </button>
                    </>
                  ) : isOpenState(estado) || ['caiu', 'aguardando', 'desistiu'].includes(estado) ? (
                    <button type="button" class="btn small" onClick={() => quiet(api.jogoFechar(c.id))}>
                      {t.contas.cancel}
                    </button>
                  ) : (
                    <button type="button" class="btn small gold" disabled={!c.temSenha} onClick={() => onOpen([c.id])}>
                      <Icon name="play" size={12} />
                      {t.contas.open}
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div class="use-summary">
        <div class="use">
          <span class="use-label">{t.contas.memGames}</span>
          <b>{formatSize(painel?.memoriaJogos ?? 0, lang)}</b>
          {painel?.memoriaPc ? (
            <small>{fill(t.contas.memOf, { total: formatSize(painel.memoriaPc, lang) })}</small>
          ) : null}
        </div>
        <div class="use">
          <span class="use-label">{t.contas.cpu}</span>
          <b>{Math.round(painel?.cpuJogos ?? 0)}%</b>
          <small>{n === 1 ? t.contas.cpuWithOne : fill(t.contas.cpuWith, { n })}</small>
        </div>
        <div class="use">
          <span class="use-label">{t.contas.bg}</span>
          <b>{prefs?.fpsFundo !== false ? '20 FPS' : t.contas.bgNormal}</b>
          <small>{prefs?.fpsFundo !== false ? t.contas.bgOn : t.contas.bgOff}</small>
        </div>
        <div class="use close-all">
          <button type="button" class="btn" disabled={n === 0 || confirm} onClick={() => setConfirm(true)}>
            <Icon name="x" size={13} />
            {t.contas.closeAll}
          </button>
        </div>
        {confirm && (
          <span class="confirm use-confirm">
            <span>{fill(t.contas.closeAllConfirm, { n })}</span>
            <button
              type="button"
              class="btn danger"
              onClick={() => {
                quiet(api.jogosFecharTodos());
                setConfirm(false);
              }}
            >
              {t.contas.closeAll}
            </button>
            <button type="button" class="btn" ref={cancelRef} onClick={() => setConfirm(false)}>
              {t.contas.cancel}
            </button>
          </span>
        )}
      </div>
      <p class="hint">{t.contas.openHint}</p>
    </div>
  );
}

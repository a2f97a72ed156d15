import type { ContaView, Painel } from '../bridge/types';
import { fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { badgeClass } from '../ui/Badge';
import { Icon } from '../ui/Icon';
import { EstadoChip } from '../ui/EstadoChip';
import { Pips } from '../ui/Pips';
import type { CardMessage } from '../root/state';
import { cardRows, counter, rowClick, type CardRow } from '../contas/model';
import { tip } from '../ui/tooltip';

export interface ContasCardProps {
  contas: ContaView[];
  painel: Painel | null;
  message: CardMessage | null;
  onTick: (id: string, ticked: boolean) => void;
  onShow: (id: string) => void;
  onFix: (id: string) => void;
  onAdd: () => void;
  onManage: () => void;
}

export function ContasCard(p: ContasCardProps) {
  const { t } = useLang();
  const c = counter(p.painel);
  const act = (row: CardRow) => {
    const a = rowClick(row);
    if (a.kind === 'show') p.onShow(row.conta.id);
    else if (a.kind === 'fix') p.onFix(row.conta.id);
    else if (a.kind === 'tick') p.onTick(row.conta.id, a.ticked);
  };
  return (
    <section class="panel slim contas-card" data-card="contas">
      <div class="panel-head">
        <Icon name="users" size={16} />
        <h3>{t.contas.title}</h3>
        <span class="counter" {...tip(fill(t.contas.openTitle, { max: c.limit }))}>
          <Pips lit={c.lit} limit={c.limit} />
          <span class="counter-text">
            {c.open}/{c.limit}
          </span>
        </span>
      </div>
      <ul class="conta-rows">
        {cardRows(p.contas, p.painel).map((row) => {
          const { conta } = row;
          const cls = ['conta-row', row.open ? 'open' : '', row.showable ? 'showable' : ''].filter(Boolean).join(' ');
          return (
            <li
              key={conta.id}
              class={cls}
              data-estado={row.estado}
              {...tip(row.showable ? t.contas.showTitle : undefined)}
              onClick={(e) => {
                if ((e.target as HTMLElement).closest('input, button')) return;
                act(row);
              }}
            >
              <input
                type="checkbox"
                checked={row.ticked}
                disabled={row.open}
                {...tip(t.contas.markTitle)}
                aria-label={`${t.contas.markTitle}: ${conta.apelido}`}
                onChange={(e) => p.onTick(conta.id, e.currentTarget.checked)}
              />
              <div class="conta-name">
                <div class="conta-line">
                  {conta.principal && <Icon name="crown" size={12} class="crown-mark" />}
                  <span class="apelido">{conta.apelido}</span>
                  {conta.perfil === 'leve' && <span class="tag-light">{t.contas.light}</span>}
                </div>
                <small>{row.jogo?.personagem || conta.conta}</small>
              </div>
              {row.estado === 'senha' ? (
                <button type="button" class={`${badgeClass('bad')} badge-btn`} onClick={() => p.onFix(conta.id)}>
                  <Icon name="key" size={11} />
                  <span>{t.contas.states.senha}</span>
                </button>
              ) : row.showable ? (
                <button
                  type="button"
                  class="badge-wrap"
                  {...tip(t.contas.showTitle)}
                  onClick={() => p.onShow(conta.id)}
                >
                  <EstadoChip estado={row.estado} jogo={row.jogo} />
                </button>
              ) : (
                <EstadoChip estado={row.estado} jogo={row.jogo} />
              )}
            </li>
          );
        })}
      </ul>
      {p.message && (
        <div class="alert-line card-msg" role="alert">
          <Icon name="alert" size={14} />
          <span>
            {p.message.msg}
            {p.message.detail && <small class="alert-detail">{p.message.detail}</small>}
          </span>
        </div>
      )}
      <div class="card-foot">
        <button type="button" class="link-btn" onClick={p.onAdd}>
          + {t.contas.add}
        </button>
        <button type="button" class="link-btn" onClick={p.onManage}>
          <Icon name="gear" size={12} />
          {t.contas.manage}
        </button>
      </div>
    </section>
  );
}

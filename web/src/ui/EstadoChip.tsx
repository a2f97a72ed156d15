import type { JogoPainel } from '../bridge/types';
import { useLang } from '../i18n/context';
import { Badge, type BadgeTone } from './Badge';
import { Icon } from './Icon';
import { tip } from './tooltip';

/** Several states share one look: queued and reopening read as opening, gave-up and waiting as dropped. */
export function chipTone(estado: string): BadgeTone {
  switch (estado) {
    case 'jogo':
      return 'ok';
    case 'abrindo':
    case 'reabrindo':
    case 'fila':
    case 'selecao':
      return 'busy';
    case 'caiu':
    case 'desistiu':
    case 'aguardando':
    case 'senha':
      return 'bad';
    default:
      return 'plain';
  }
}

export function EstadoChip({ estado, jogo }: { estado: string; jogo?: JogoPainel | null }) {
  const { t } = useLang();
  const labels = t.contas.states as Record<string, string>;
  const label = labels[estado] ?? estado;
  const lead =
    estado === 'caiu' || estado === 'aguardando' ? (
      <Icon name="refresh" size={11} />
    ) : estado === 'senha' ? (
      <Icon name="key" size={11} />
    ) : undefined;
  const countdown =
    (estado === 'caiu' || estado === 'aguardando') && jogo?.reabrirEm != null ? (
      <span class="badge-suffix">· {jogo.reabrirEm} s</span>
    ) : null;
  return (
    <Badge
      tone={chipTone(estado)}
      live={estado === 'jogo'}
      lead={lead}
      data-estado={estado}
      {...tip(estado === 'desistiu' ? t.contas.gaveUp : undefined)}
    >
      <span>{label}</span>
      {countdown}
    </Badge>
  );
}

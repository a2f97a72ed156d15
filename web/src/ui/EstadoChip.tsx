import type { JogoPainel } from '../bridge/types';
import { useLang } from '../i18n/context';
import { Icon } from './Icon';

/** Several states share one look: queued and reopening read as opening, gave-up and waiting as dropped. */
export function chipGroup(estado: string): string {
  if (estado === 'reabrindo' || estado === 'fila') return 'abrindo';
  if (estado === 'desistiu' || estado === 'aguardando') return 'caiu';
  return estado;
}

export function EstadoChip({ estado, jogo }: { estado: string; jogo?: JogoPainel | null }) {
  const { t } = useLang();
  const group = chipGroup(estado);
  const labels = t.contas.states as Record<string, string>;
  const label = labels[estado] ?? estado;
  const lead =
    estado === 'caiu' || estado === 'aguardando' ? (
      <Icon name="refresh" size={11} />
    ) : estado === 'senha' ? (
      <Icon name="key" size={11} />
    ) : (
      <span class="chip-dot" />
    );
  const countdown =
    (estado === 'caiu' || estado === 'aguardando') && jogo?.reabrirEm != null ? (
      <span class="chip-suffix">· {jogo.reabrirEm} s</span>
    ) : null;
  return (
    <span class={`chip chip-${group}`} data-estado={estado} title={estado === 'desistiu' ? t.contas.gaveUp : undefined}>
      {lead}
      <span>{label}</span>
      {countdown}
    </span>
  );
}

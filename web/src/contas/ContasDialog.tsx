import { useEffect, useRef, useState } from 'preact/hooks';
import type { ContaView, Painel, Prefs } from '../bridge/types';
import { fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { Modal } from '../ui/Modal';
import { Pips } from '../ui/Pips';
import type { ContasTab as TabName } from '../root/state';
import { counter, openSelection, type Alts } from './model';
import { ContasTab } from './ContasTab';
import { AbertasTab } from './AbertasTab';
import { JanelasTab } from './JanelasTab';
import { RegrasTab } from './RegrasTab';

export interface ContasDialogProps {
  contas: ContaView[];
  painel: Painel | null;
  prefs: Prefs | null;
  alts: Alts | null;
  tab: TabName;
  conta: string | null;
  onClose: () => void;
  onReload: () => Promise<void>;
  onOpen: (ids: string[]) => void;
  onHoldPrefs: (p: Prefs) => void;
}

const TABS: [TabName, string][] = [
  ['contas', 'user'],
  ['abertas', 'monitor'],
  ['janelas', 'compass'],
  ['regras', 'scroll'],
];

export function ContasDialog(p: ContasDialogProps) {
  const { t } = useLang();
  const [tab, setTab] = useState<TabName>(p.tab);
  const startBtn = useRef<HTMLButtonElement>(null);
  useEffect(() => startBtn.current?.focus(), []);
  const c = counter(p.painel);
  const selection = openSelection(p.contas, p.painel);
  return (
    <Modal
      title={t.contas.modalTitle}
      icon="users"
      wide
      onClose={p.onClose}
      tabs={
        <div class="tabs" role="tablist">
          {TABS.map(([name, icon]) => (
            <button
              type="button"
              role="tab"
              aria-selected={tab === name}
              class={tab === name ? 'tab on' : 'tab'}
              ref={name === p.tab ? startBtn : undefined}
              onClick={() => setTab(name)}
            >
              <Icon name={icon} size={17} />
              {t.contas.tabs[name]}
            </button>
          ))}
        </div>
      }
      footer={
        <>
          <div class="foot-count">
            <Pips lit={c.lit} limit={c.limit} />
            <span>
              <b>{fill(t.contas.footCount, { n: c.open, max: c.limit })}</b> {t.contas.footText}
            </span>
          </div>
          <button type="button" class="btn" onClick={p.onClose}>
            {t.contas.close}
          </button>
          <button type="button" class="btn gold" disabled={selection.length === 0} onClick={() => p.onOpen(selection)}>
            <Icon name="play" size={15} />
            {fill(t.contas.openSelected, { n: selection.length })}
          </button>
        </>
      }
    >
      <div class="tab-body" role="tabpanel" data-tab={tab}>
        {tab === 'contas' && <ContasTab contas={p.contas} start={p.conta} onReload={p.onReload} />}
        {tab === 'abertas' && <AbertasTab contas={p.contas} painel={p.painel} prefs={p.prefs} onOpen={p.onOpen} />}
        {tab === 'janelas' && <JanelasTab prefs={p.prefs} onHoldPrefs={p.onHoldPrefs} />}
        {tab === 'regras' && <RegrasTab alts={p.alts} />}
      </div>
    </Modal>
  );
}

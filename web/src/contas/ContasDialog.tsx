import { useState } from 'preact/hooks';
import type { ContaView, Painel, Prefs } from '../bridge/types';
import { fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { Modal } from '../ui/Modal';
import { Pips } from '../ui/Pips';
import { Tabs } from '../ui/Tabs';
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
  const c = counter(p.painel);
  const selection = openSelection(p.contas, p.painel);
  return (
    <Modal
      title={t.contas.modalTitle}
      icon="users"
      wide
      onClose={p.onClose}
      tabs={
        <Tabs
          items={TABS.map(([key, icon]) => ({ key, icon, label: t.contas.tabs[key] }))}
          current={tab}
          onPick={setTab}
          focus={p.tab}
        />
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

// Slots for the side column's cards and the news panel: each shows its frame and heading only.
import type { Ref } from 'preact';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';

export function LoginCard(_: { userRef?: Ref<HTMLInputElement>; passwordRef?: Ref<HTMLInputElement> }) {
  const { t } = useLang();
  return (
    <section class="panel slim card-slot" data-slot="login">
      <div class="panel-head">
        <Icon name="user" size={16} />
        <h3>{t.account.title}</h3>
      </div>
    </section>
  );
}

export function ContasCard() {
  const { t } = useLang();
  return (
    <section class="panel slim card-slot" data-slot="contas">
      <div class="panel-head">
        <Icon name="users" size={16} />
        <h3>{t.contas.title}</h3>
      </div>
    </section>
  );
}

export function NewsPanel() {
  const { t } = useLang();
  return (
    <section class="panel news-slot" data-slot="news">
      <div class="panel-head">
        <Icon name="scroll" size={18} />
        <h3>{t.news.title}</h3>
      </div>
    </section>
  );
}

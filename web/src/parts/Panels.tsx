// Slots for the side column's cards and the news panel: each shows its frame and heading only.
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';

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

import { useOpenUrl } from '../bridge/context';
import { fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { Modal } from '../ui/Modal';
import { formatFeedDate, type FeedNews } from './feed';
import { parseMarkup, type Inline } from './markup';
import { tip } from '../ui/tooltip';

function Parts({ parts }: { parts: Inline[] }) {
  const open = useOpenUrl();
  return (
    <>
      {parts.map((p) => {
        switch (p.kind) {
          case 'bold':
            return <strong>{p.text}</strong>;
          case 'code':
            return <code>{p.text}</code>;
          case 'link':
            return (
              <button type="button" class="md-link" {...tip(p.href)} onClick={() => open(p.href)}>
                {p.text}
              </button>
            );
          default:
            return p.text;
        }
      })}
    </>
  );
}

export function NewsBody({ lines, siteRoot }: { lines: unknown; siteRoot: string }) {
  return (
    <div class="md">
      {parseMarkup(lines, siteRoot).map((b) =>
        b.kind === 'h' ? (
          <h4>{b.text}</h4>
        ) : b.kind === 'ul' ? (
          <ul>
            {b.items.map((item) => (
              <li>
                <Parts parts={item} />
              </li>
            ))}
          </ul>
        ) : (
          <p>
            <Parts parts={b.parts} />
          </p>
        ),
      )}
    </div>
  );
}

export function NewsTag({ item }: { item: FeedNews }) {
  return (
    <span class="news-tag" style={{ background: safeColor(item.categoryColor) }}>
      {item.categoryLabel}
    </span>
  );
}

/** Only a plain colour from the feed reaches the style; anything else gets the accent blue. */
export function safeColor(c: unknown): string {
  return typeof c === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(c) ? c : '#2f86cf';
}

export function NewsReader({ item, siteRoot, onClose }: { item: FeedNews; siteRoot: string; onClose: () => void }) {
  const { t, lang } = useLang();
  const open = useOpenUrl();
  return (
    <Modal
      title={t.news.title}
      icon="scroll"
      wide
      parchment
      onClose={onClose}
      footer={
        <>
          <button type="button" class="btn" onClick={onClose}>
            {t.news.close}
          </button>
          <button type="button" class="btn gold" disabled={!item.url} onClick={() => item.url && open(item.url)}>
            <Icon name="external" size={15} />
            {t.news.readOnSite}
          </button>
        </>
      }
    >
      <div class="news-meta">
        <NewsTag item={item} />
        <span>{formatFeedDate(item.date, lang)}</span>
        {item.author && <span>· {fill(t.news.by, { author: item.author })}</span>}
      </div>
      <h3 class="news-title">{item.title}</h3>
      <NewsBody lines={item.body} siteRoot={siteRoot} />
    </Modal>
  );
}

import { useEffect, useRef, useState } from 'preact/hooks';
import { useOpenUrl } from '../bridge/context';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { Tabs } from '../ui/Tabs';
import { featuredOf, formatFeedDate, tabItems, type Feed, type FeedNews } from './feed';
import { NewsTag } from './NewsReader';

export interface NewsPanelProps {
  feed: Feed | null;
  newsLink: string | null;
  stale: boolean;
  failed: boolean;
  onOpen: (item: FeedNews) => void;
}

export function NewsPanel({ feed, newsLink, stale, failed, onOpen }: NewsPanelProps) {
  const { t, lang } = useLang();
  const open = useOpenUrl();
  const [tab, setTab] = useState('todas');
  const news = Array.isArray(feed?.news) ? feed!.news : [];
  const featured = featuredOf(news);
  const cats = (Array.isArray(feed?.categories) ? feed!.categories : []).filter((c) => c.tab);
  const items = tabItems(news, tab, featured);
  const seeAll = feed && feed.locale ? feed.links?.news || newsLink : null;
  // While rows are hidden below the list's edge, its foot fades out: a row cut through its middle is then
  // read as "more below" rather than as the end.
  const list = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState(false);
  const measure = () => {
    const l = list.current;
    setMore(!!l && l.scrollTop + l.clientHeight < l.scrollHeight - 1);
  };
  useEffect(() => {
    measure();
    const l = list.current;
    if (!l || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(measure);
    watch.observe(l);
    return () => watch.disconnect();
  }, [items.length, tab, !!feed]);
  return (
    <section class="panel news-panel" data-card="news">
      <div class="panel-head">
        <Icon name="scroll" size={18} />
        <h3>{t.news.title}</h3>
        {seeAll && (
          <button type="button" class="link-btn see-all" onClick={() => open(seeAll)}>
            {t.news.seeAll}
            <Icon name="chevron" size={12} />
          </button>
        )}
      </div>
      {featured && (
        <button type="button" class="news-feat" onClick={() => onOpen(featured)}>
          <span class="feat-flag">
            <Icon name="flame" size={12} />
            {t.news.featured}
          </span>
          <span class="feat-title">{featured.title}</span>
          <span class="feat-date">{formatFeedDate(featured.date, lang)}</span>
        </button>
      )}
      <div class={more ? 'news-body more' : 'news-body'}>
        {stale && (
          <p class="news-note">
            <Icon name="info" size={14} />
            {t.news.stale}
          </p>
        )}
        <Tabs
          items={[{ key: 'todas', label: t.news.all }, ...cats.map((c) => ({ key: c.key, label: c.label }))]}
          current={tab}
          onPick={setTab}
          listClass="news-tabs"
          tabClass=""
        />
        {!feed && !failed ? (
          <div class="news-list" aria-busy="true">
            {[0, 1, 2].map(() => (
              <div class="news-row sk-row" />
            ))}
          </div>
        ) : failed && !feed ? (
          <p class="news-empty">{t.news.unavailable}</p>
        ) : items.length === 0 ? (
          <p class="news-empty">{tab === 'todas' && featured ? featured.summary : t.news.empty}</p>
        ) : (
          <div class="news-list" ref={list} onScroll={measure}>
            {items.map((n) => (
              <button type="button" class="news-row" key={n.slug} onClick={() => onOpen(n)}>
                <span class="news-row-head">
                  <NewsTag item={n} />
                  <span class="news-date">{formatFeedDate(n.date, lang)}</span>
                </span>
                <b class="news-row-title">{n.title}</b>
                <small>{n.summary}</small>
              </button>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
